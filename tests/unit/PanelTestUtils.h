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

    inline juce::Rectangle<int> expectedBounds (int index)
    {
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
