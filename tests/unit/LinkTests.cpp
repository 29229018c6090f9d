#include "PanelTestUtils.h"

using namespace PanelTest;

namespace
{
    /** Installs a translation for as long as it lives, however the test that made it ends. */
    struct InstalledTranslation final
    {
        explicit InstalledTranslation (const juce::String& file)
        {
            juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file, false));
        }

        ~InstalledTranslation()  { juce::LocalisedStrings::setCurrentMappings (nullptr); }

        JUCE_DECLARE_NON_COPYABLE (InstalledTranslation)
    };
}

// Built once per link set; the build passes in the settings this binary's panel was given.
TEST (Links, EachLinkCarriesItsCaptionTargetTooltipAndColour)
{
    struct Expected { Child index; const char* caption; const char* url; const char* macTooltip; juce::uint32 colour; };

    const Expected links[] {
        { makerLink,   "OrvelAudio",   ORVEL_EXPECT_MAKER_URL,   "Visit OrvelAudio", 0xffffae59 },
        { vosselLink,  "VOSSEL VST3",  ORVEL_EXPECT_VOSSEL_URL,  "",                 0xffe2b360 },
        { trindleLink, "TRINDLE VST3", ORVEL_EXPECT_TRINDLE_URL, "",                 0xffe2b360 },
        { kelmoreLink, "KELMORE VST3", ORVEL_EXPECT_KELMORE_URL, "",                 0xffe2b360 },
    };

    GUI panel;

    for (auto& expected : links)
    {
        SCOPED_TRACE (expected.caption);
        auto& link = child<juce::HyperlinkButton> (panel, expected.index);

        EXPECT_EQ (link.getButtonText(), expected.caption);
        EXPECT_EQ (link.getURL().toString (false), expected.url);
        // Windows users see the full target; the macOS build keeps product links quiet.
        EXPECT_EQ (link.getTooltip(), ORVEL_EXPECT_MACOS_LINKS ? expected.macTooltip : expected.url);
        EXPECT_EQ (link.findColour (juce::HyperlinkButton::textColourId).getARGB(), expected.colour);
        EXPECT_FALSE (isListening (link, panel));
    }
}

TEST (Links, BothLinkSetsShareEverythingButTheLinks)
{
    GUI panel;
    EXPECT_EQ (child<juce::Label> (panel, osLabel).getText(), "OS : WINDOWS ");
    EXPECT_EQ (child<juce::TextButton> (panel, vosselTile).getTooltip(), "Download VOSSEL\n VST for Windows x64\n");
    EXPECT_EQ (child<juce::HyperlinkButton> (panel, makerLink).getURL().toString (false), ORVEL_EXPECT_MAKER_URL);
}

TEST (Links, EveryTextAPersonSeesGoesThroughTranslationAndNothingElse)
{
    const char* tileTooltips[] { "Download VOSSEL\n VST for Windows x64\n",
                                 "Download TRINDLE VST3\n for Windows x64\n",
                                 "Download Kelmore\nVST3\n for Windows x64\n" };
    const char* platformLine = "OS : WINDOWS ";
    const char* captions[] { "OrvelAudio", "VOSSEL VST3", "TRINDLE VST3", "KELMORE VST3" };
    const char* urls[] { ORVEL_EXPECT_MAKER_URL, ORVEL_EXPECT_VOSSEL_URL, ORVEL_EXPECT_TRINDLE_URL, ORVEL_EXPECT_KELMORE_URL };
    const char* macMakerTooltip = "Visit OrvelAudio";
    const char* makerPurpose = "Visit OrvelAudio's product page";

    // Every text, the link targets included, gets a marked translation: a text that comes
    // out marked went through the lookup, one that comes out as written did not.
    auto translated = [] (juce::String text) { return "[" + text + "]"; };
    juce::StringArray keys (tileTooltips, 3);
    keys.add (platformLine);
    keys.addArray (juce::StringArray (captions, 4));
    keys.addArray (juce::StringArray (urls, 4));
    keys.add (macMakerTooltip);
    keys.add (makerPurpose);

    juce::String file ("language: Marked\n");
    for (auto& key : keys)
    {
        auto escaped = key.replace ("\n", "\\n");
        file << escaped.quoted() << " = " << translated (escaped).quoted() << "\n";
    }

    InstalledTranslation translation (file);
    ASSERT_EQ (juce::translate (tileTooltips[0]), translated (tileTooltips[0])) << "the mapping does not load";

    {
        GUI panel;

        for (auto [index, tooltip] : { std::pair { vosselTile, tileTooltips[0] }, { trindleTile, tileTooltips[1] }, { kelmoreTile, tileTooltips[2] } })
        {
            auto& tile = child<juce::TextButton> (panel, index);
            EXPECT_EQ (tile.getTooltip(), translated (tooltip)) << "tile " << index;
            EXPECT_EQ (tile.getButtonText(), "") << "tile " << index;
        }

        EXPECT_EQ (child<juce::Label> (panel, osLabel).getText(), translated (platformLine));

        const Child links[] { makerLink, vosselLink, trindleLink, kelmoreLink };

        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (captions[i]);
            auto& link = child<juce::HyperlinkButton> (panel, links[i]);
            EXPECT_EQ (link.getButtonText(), translated (captions[i]));
            EXPECT_EQ (link.getURL().toString (false), urls[i]);

            if (! ORVEL_EXPECT_MACOS_LINKS)
                EXPECT_EQ (link.getTooltip(), translated (urls[i]));
            else if (links[i] == makerLink)
                EXPECT_EQ (link.getTooltip(), translated (macMakerTooltip));
            else
                EXPECT_EQ (link.getTooltip(), "");

            // What a screen reader says the link is for: the tile's text, or the maker page's, on one line.
            const auto purpose = links[i] == makerLink ? juce::String (makerPurpose) : juce::String (tileTooltips[i - 1]);
            const auto description = link.getDescription();
            EXPECT_TRUE (description.startsWith ("[") && description.endsWith ("]")) << description;
            EXPECT_EQ (description.removeCharacters ("[]").trim(), purpose.replace ("\n", " ").trim().replace ("  ", " "));
        }
    }
}
