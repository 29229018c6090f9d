#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "BuildSettings.h"

#if ORVEL_EMBEDDED_TYPEFACE
 #include "PanelLookAndFeel.h"
#endif

//==============================================================================
/** The window's only content: the artwork, up to three product tiles each carrying a download
    link, the platform line and the link to the maker's product page.

    The links open their pages in the default browser by themselves; the panel never
    changes after it is built.
*/
class GUI final : public juce::Component,
                  public juce::Button::Listener
{
public:
    GUI();

    /** The panel for these products rather than the settings': the tests show it a maker's
        fewer products this way. A product without a caption has neither tile nor link. */
    explicit GUI (const std::array<BuildSettings::Product, 3>& products);

    ~GUI() override;

    //==============================================================================
    void paint (juce::Graphics&) override;

    /** Decodes what painting at this physical scale draws from, if it is kept, so that the
        first paint need not: the window calls it while it waits for the desktop anyway. */
    void prepareToPaintAt (float physicalScale);

    // The layout is absolute and set once, in the constructor.
    void resized() override;

    /** Where the maker link stands: the sample's 528, 272, 64, 16 for a short name, grown to
        the left to fit a longer one, as far as the artwork leaves room. The typeface the panel
        draws with must be the default one when this measures. */
    static juce::Rectangle<int> makerLinkBoundsFor (const juce::String& companyName);

    /** How a text of the settings fits where the panel paints it: the width it needs at full
        size on one line, the room there, and how many of its visible characters the panel
        paints, the rest giving way to "...". The typeface the panel draws with must be the
        default one when this measures. */
    struct Fit
    {
        float width = 0.0f, room = 0.0f;
        int characters = 0, charactersShown = 0;

        bool isCut() const  { return charactersShown < characters; }
    };

    static Fit fitOfProductCaption (const juce::String&);
    static Fit fitOfPlatformLine (const juce::String&);
    static Fit fitOfCompanyName (const juce::String&);

    // The tiles are only a backdrop for their links: a click beside a link does nothing.
    void buttonClicked (juce::Button*) override;

    //==============================================================================
    // The window hands its keyboard focus to the panel, which passes it on through the links
    // only: Tab and Shift+Tab step through them in reading order and round again.
    bool keyPressed (const juce::KeyPress&) override;

    // Return or space opens the focused link once per press, however long the key is held,
    // as the system's own buttons do: Return on its first press, space on its release.
    bool keyStateChanged (bool isKeyDown) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    // Outlines the link that the keyboard has brought focus to; a mouse user sees nothing.
    void paintOverChildren (juce::Graphics&) override;

    // Any click ends the outline: from then on the focus is the mouse's.
    void mouseDown (const juce::MouseEvent&) override;

private:
    //==============================================================================
   #if ORVEL_EMBEDDED_TYPEFACE
    // The default look and feel while the panel exists, because fonts find their typeface
    // through the default one rather than their component's. Declared ahead of the children,
    // so that it outlives them.
    PanelLookAndFeel lookAndFeel;
   #endif

    // Declared in creation order, which is also the z-order and the release order.
    std::unique_ptr<juce::TextButton> vosselTile;
    std::unique_ptr<juce::TextButton> trindleTile;
    std::unique_ptr<juce::TextButton> kelmoreTile;
    std::unique_ptr<juce::Label> osLabel;
    std::unique_ptr<juce::HyperlinkButton> makerLink;
    std::unique_ptr<juce::HyperlinkButton> vosselLink;
    std::unique_ptr<juce::HyperlinkButton> trindleLink;
    std::unique_ptr<juce::HyperlinkButton> kelmoreLink;

    // The 1x picture, decoded before the first paint at scale 1 or by it, so a scaled window
    // never decodes it.
    juce::Image cachedBackground;

    // At a scale no picture is made for: the picture reduced to it, or the largest there is,
    // for the physical scale the panel was last painted at. A picture made for the scale is
    // drawn as it is inflated instead, and not kept.
    juce::Image scaledBackground;
    float scaledBackgroundScale = 0.0f;

    juce::HyperlinkButton* linkFocusedByKeyboard = nullptr;

    // A key's auto-repeat arrives as more presses without a release in between.
    bool returnHeld = false, spaceHeld = false;
    juce::Component::SafePointer<juce::Button> linkPressedBySpace;

    // A link handles Return itself, on every press: its key listener sees the key first.
    struct LinkKeyListener final : public juce::KeyListener
    {
        explicit LinkKeyListener (GUI& p) : panel (p) {}

        bool keyPressed (const juce::KeyPress& key, juce::Component* link) override
        {
            return panel.linkKeyPressed (key, dynamic_cast<juce::Button&> (*link));
        }

        GUI& panel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkKeyListener)
    };

    LinkKeyListener linkKeyListener { *this };

    //==============================================================================
    std::unique_ptr<juce::TextButton> createTile (const juce::String& tooltip, juce::Rectangle<int> bounds);
    std::unique_ptr<juce::HyperlinkButton> createLink (const juce::String& caption, const BuildSettings::Link&,
                                                       const juce::String& purpose,
                                                       juce::Colour colour, juce::Rectangle<int> bounds);
    const juce::Image& backgroundForScale (float scale);
    juce::Array<juce::HyperlinkButton*> linksInReadingOrder() const;
    void showKeyboardFocusOn (juce::HyperlinkButton*);
    void repaintAreaOf (const juce::HyperlinkButton&);
    bool linkKeyPressed (const juce::KeyPress&, juce::Button& link);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI)
};
