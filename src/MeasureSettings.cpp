// Run by the Linux build, whose panel paints with the typeface compiled in: measures each text
// of the settings where the panel paints it and warns, naming the setting, of every one the
// panel would cut. Writes what it found to the file it is given, for the build to keep.
//
//   orvel_measure_settings <effective-settings.json> <report>

#include "GUI.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: orvel_measure_settings <effective-settings.json> <report>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto json = juce::JSON::parse (here.getChildFile (argv[1]));

    if (! json.isObject())
    {
        std::cerr << argv[1] << " is not the settings' JSON\n";
        return 1;
    }

   #if ORVEL_EMBEDDED_TYPEFACE
    PanelLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
   #endif

    using Measure = GUI::Fit (*) (const juce::String&);
    std::vector<std::pair<juce::String, Measure>> texts { { "ORVEL_COMPANY_NAME", GUI::fitOfCompanyName } };

    for (auto platform : { "WINDOWS", "MACOS", "LINUX" })
        texts.push_back ({ "ORVEL_" + juce::String (platform) + "_PLATFORM_LINE", GUI::fitOfPlatformLine });

    for (int n = 1; n <= 3; ++n)
        texts.push_back ({ "ORVEL_PRODUCT_" + juce::String (n) + "_CAPTION", GUI::fitOfProductCaption });

    juce::String report;

    for (auto& [name, measure] : texts)
    {
        const auto text = json[juce::Identifier (name)].toString();
        if (text.isEmpty())
            continue;

        const auto fit = measure (text);
        auto line = name + " \"" + text + "\": " + juce::String (fit.width, 1) + " px of "
                  + juce::String (fit.room, 0) + " px";

        if (fit.isCut())
        {
            line = "warning: " + name + " \"" + text + "\" is cut: it needs " + juce::String (fit.width, 1)
                 + " px where the panel has " + juce::String (fit.room, 0) + " px, so the Linux program paints "
                 + juce::String (fit.charactersShown) + " of its " + juce::String (fit.characters)
                 + " characters and \"...\" for the other " + juce::String (fit.characters - fit.charactersShown)
                 + ". Shorten it (settings.cmake states each text's room).";
            std::cout << line << std::endl;
        }
        else if (fit.width > fit.room)
        {
            line << " (squeezed or broken onto a second line to fit)";
        }

        report << line << "\n";
    }

   #if ORVEL_EMBEDDED_TYPEFACE
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
   #endif

    return here.getChildFile (argv[2]).replaceWithText (report) ? 0 : 1;
}
