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
    struct Expected { Child index; juce::String caption, url, macTooltip; juce::uint32 colour; };

    const auto& settings = expected();
    const Expected links[] {
        { makerLink,   settings.company,     settings.makerUrl, "Visit " + settings.company, 0xffffae59 },
        { vosselLink,  settings.captions[0], settings.urls[0],  "",                          0xffe2b360 },
        { trindleLink, settings.captions[1], settings.urls[1],  "",                          0xffe2b360 },
        { kelmoreLink, settings.captions[2], settings.urls[2],  "",                          0xffe2b360 },
    };

    GUI panel;

    for (auto& e : links)
    {
        SCOPED_TRACE (e.caption);
        auto& link = child<juce::HyperlinkButton> (panel, e.index);

        EXPECT_EQ (link.getButtonText(), e.caption);
        EXPECT_EQ (link.getURL().toString (true), e.url);
        // Windows and Linux users see the full target; the macOS build keeps product links quiet.
        EXPECT_EQ (link.getTooltip(), settings.macLinks ? e.macTooltip : e.url);
        EXPECT_EQ (link.findColour (juce::HyperlinkButton::textColourId).getARGB(), e.colour);
        EXPECT_FALSE (isListening (link, panel));
    }
}

TEST (Links, ThePlatformLineAndTheTilesNameThePlatformOfTheLinks)
{
    GUI panel;
    const auto& settings = expected();
    EXPECT_EQ (child<juce::Label> (panel, osLabel).getText(), settings.platformLine);

    for (auto [index, text] : { std::pair { vosselTile, settings.texts[0] }, { trindleTile, settings.texts[1] }, { kelmoreTile, settings.texts[2] } })
        EXPECT_EQ (child<juce::TextButton> (panel, index).getTooltip(), text) << "tile " << index;

    // Each platform's own words, not another's.
    const auto other = settings.macLinks ? "Windows" : "macOS";
    for (auto& text : settings.texts)
        EXPECT_FALSE (text.containsIgnoreCase (other)) << text;
}

TEST (Links, EveryTextAPersonSeesGoesThroughTranslationAndNothingElse)
{
    const auto& settings = expected();
    const auto& tileTooltips = settings.texts;
    const auto& platformLine = settings.platformLine;
    const juce::String captions[] { settings.company, settings.captions[0], settings.captions[1], settings.captions[2] };
    const juce::String urls[] { settings.makerUrl, settings.urls[0], settings.urls[1], settings.urls[2] };
    const auto macMakerTooltip = "Visit " + settings.company;
    const juce::String makerPurpose = "Visit the product page of COMPANY";

    // Every text, the link targets included, gets a marked translation: a text that comes
    // out marked went through the lookup, one that comes out as written did not.
    auto translated = [] (juce::String text) { return "[" + text + "]"; };
    juce::StringArray keys;
    for (auto& text : tileTooltips)
        keys.add (text);
    keys.add (platformLine);
    keys.addArray (std::begin (captions), std::end (captions));
    keys.addArray (std::begin (urls), std::end (urls));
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
            // A product left out has no text to look up.
            EXPECT_EQ (tile.getTooltip(), shownChild (index) ? translated (tooltip) : juce::String()) << "tile " << index;
            EXPECT_EQ (tile.getButtonText(), "") << "tile " << index;
        }

        EXPECT_EQ (child<juce::Label> (panel, osLabel).getText(), translated (platformLine));

        const Child links[] { makerLink, vosselLink, trindleLink, kelmoreLink };

        for (int i = 0; i < 4; ++i)
        {
            if (! shownChild (links[i]))
                continue;

            SCOPED_TRACE (captions[i]);
            auto& link = child<juce::HyperlinkButton> (panel, links[i]);
            EXPECT_EQ (link.getButtonText(), translated (captions[i]));
            EXPECT_EQ (link.getURL().toString (true), urls[i]);

            if (! settings.macLinks)
                EXPECT_EQ (link.getTooltip(), translated (urls[i]));
            else if (links[i] == makerLink)
                EXPECT_EQ (link.getTooltip(), translated (macMakerTooltip));
            else
                EXPECT_EQ (link.getTooltip(), "");

            // What a screen reader says the link is for: the tile's text, or the maker page's, on one line.
            const auto purpose = links[i] == makerLink ? makerPurpose.replace ("COMPANY", settings.company)
                                                       : tileTooltips[(size_t) i - 1];
            const auto description = link.getDescription();
            EXPECT_TRUE (description.startsWith ("[") && description.endsWith ("]")) << description;
            EXPECT_EQ (description.removeCharacters ("[]").trim(), purpose.replace ("\n", " ").trim().replace ("  ", " "));
        }
    }
}
