#pragma once

#include <gtest/gtest.h>
#include "GUI.h"

namespace juce
{
    // So that a failed comparison shows the URLs, not the array's bytes.
    inline void PrintTo (const StringArray& strings, std::ostream* os)
    {
        *os << "{ " << strings.joinIntoString (", ") << " }";
    }
}

namespace PanelTest
{
    template <typename WidgetType>
    WidgetType& child (juce::Component& panel, int index)
    {
        auto* widget = dynamic_cast<WidgetType*> (panel.getChildComponent (index));
        if (widget == nullptr)
            throw std::runtime_error ("child " + std::to_string (index) + " is not of the expected type");
        return *widget;
    }

    // Indices of the children, in the order the panel creates (and stacks) them.
    enum Child { vosselTile, trindleTile, kelmoreTile, osLabel, makerLink, vosselLink, trindleLink, kelmoreLink };

    /** Paints the panel alone, or with its children, into an ARGB image of the panel's size. */
    inline juce::Image render (juce::Component& panel, bool withChildren)
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);

        if (withChildren)
            panel.paintEntireComponent (g, true);
        else
            panel.paint (g);

        return image;
    }

    inline juce::Image loadArtwork()
    {
        auto image = juce::ImageFileFormat::loadFrom (juce::File (ORVEL_ARTWORK_FILE));
        if (! image.isValid())
            throw std::runtime_error ("cannot decode " ORVEL_ARTWORK_FILE);
        return image;
    }

    /** What the panel should show: the settings as the build read them, from the JSON file it
        wrote when configured (apart from the header the panel is compiled with), in the link set
        this binary's panel carries. */
    struct ExpectedSettings
    {
        ExpectedSettings()
        {
            const auto json = juce::JSON::parse (juce::File (ORVEL_SETTINGS_JSON));
            if (! json.isObject())
                throw std::runtime_error ("cannot read " ORVEL_SETTINGS_JSON);

            const auto get = [&] (const juce::String& name) { return json[juce::Identifier (name)].toString(); };
            const juce::String linkSet (ORVEL_EXPECT_LINK_SET);
            company = get ("ORVEL_COMPANY_NAME");
            makerUrl = get ("ORVEL_MAKER_PAGE_URL");
            platformLine = get ("ORVEL_" + linkSet + "_PLATFORM_LINE");
            macLinks = linkSet == "MACOS";

            for (size_t i = 0; i < 3; ++i)
            {
                const auto product = "ORVEL_PRODUCT_" + juce::String (i + 1) + "_";
                captions[i] = get (product + "CAPTION");
                texts[i] = get (product + linkSet + "_TEXT");
                urls[i] = get (product + linkSet + "_URL");
            }
        }

        juce::String company, makerUrl, platformLine;
        std::array<juce::String, 3> captions, texts, urls;
        bool macLinks = false;
    };

    inline const ExpectedSettings& expected()
    {
        static const ExpectedSettings settings;
        return settings;
    }

    inline const char* makerUrl()         { return expected().makerUrl.toRawUTF8(); }
    inline const char* productUrl (int i) { return expected().urls[(size_t) i].toRawUTF8(); }

    using Products = std::array<BuildSettings::Product, 3>;

    /** The settings' products, or them with the ones at <leftOut> (0 to 2) emptied, as a maker
        with fewer products leaves them. */
    inline Products products (std::initializer_list<int> leftOut = {})
    {
        Products result { BuildSettings::products[0], BuildSettings::products[1], BuildSettings::products[2] };
        for (auto i : leftOut)
            result[(size_t) i] = { "", "", { "", "" } };
        return result;
    }

    /** Whether the settings show the product's tile and link: a product without a caption has
        neither. */
    inline bool shownInSettings (int product)
    {
        return expected().captions[(size_t) product].isNotEmpty();
    }

    /** Whether the child at <index> shows with the settings' products. */
    inline bool shownChild (int index)
    {
        if (index <= kelmoreTile)
            return shownInSettings (index - vosselTile);
        if (index >= vosselLink)
            return shownInSettings (index - vosselLink);
        return true;
    }

    inline juce::Rectangle<int> expectedBounds (int index)
    {
        if (index == makerLink)
            return GUI::makerLinkBoundsFor (expected().company);

        static const juce::Rectangle<int> bounds[] { { 6, 70, 150, 32 }, { 6, 128, 150, 32 }, { 6, 184, 150, 32 },
                                                     { 312, 8, 136, 27 },
                                                     { 528, 272, 64, 16 }, { 13, 76, 136, 19 },
                                                     { 12, 135, 136, 19 }, { 12, 190, 136, 19 } };
        return bounds[index];
    }
}

namespace PanelTest
{
    // A button keeps its listeners private. Naming a private member in an explicit template
    // instantiation is allowed, which lets the tests ask who listens to a button.
    template <auto Member>
    struct ListenerAccess
    {
        friend auto buttonListenersMember() { return Member; }
    };

    auto buttonListenersMember();
    template struct ListenerAccess<&juce::Button::buttonListeners>;

    inline bool isListening (juce::Button& button, juce::Button::Listener& listener)
    {
        return (button.*buttonListenersMember()).contains (&listener);
    }
}
