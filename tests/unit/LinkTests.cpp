#include "PanelTestUtils.h"

using namespace PanelTest;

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
