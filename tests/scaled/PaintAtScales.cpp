// Paints the panel, children and all, as a window at each given physical scale shows it, and
// writes each picture as <folder>/panel-<scale>.png; prints how long each paint took, the first
// (which makes the picture for the scale) and the fastest of the repaints after it.
//
//     PaintAtScales <folder> <scale>...
//
// No display is needed: the framework's software renderer paints an image through a scale
// transform exactly as it paints a scaled window.

#include "GUI.h"

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: PaintAtScales <folder> <scale>...\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    GUI panel;

    for (int i = 2; i < argc; ++i)
    {
        const auto scale = juce::String (argv[i]).getFloatValue();
        juce::Image image (juce::Image::RGB,
                           (int) std::ceil ((float) panel.getWidth() * scale - 0.001f),
                           (int) std::ceil ((float) panel.getHeight() * scale - 0.001f), true);

        auto paint = [&]
        {
            const auto start = juce::Time::getHighResolutionTicks();
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            panel.paintEntireComponent (g, true);
            return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0;
        };

        const auto first = paint();
        auto repaint = std::numeric_limits<double>::max();
        for (int run = 0; run < 5; ++run)
            repaint = std::min (repaint, paint());

        const auto file = folder.getChildFile ("panel-" + juce::String (argv[i]) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << argv[i] << " first " << first << " ms, repaint " << repaint << " ms\n";
    }

    return 0;
}
