"""The panel painted in-process at the scales a screen may give the window, from 1 to 3 in
quarters, judged against the artwork's ideal at each (see measure.py): near the ideal's edges
the PSNR must reach PSNR_GOAL; the edge energy must not pass EDGE_ENERGY_MOST of the ideal's, and
must keep EDGE_ENERGY_OVER_STRETCH times what the 1x picture stretched to the scale keeps;
and where a picture is made for the scale the panel shows it pixel for pixel.

    test_scaled_paint.py <PaintAtScales program>"""

import math
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402

PAINTER = None
SCALES = [1 + 0.25 * i for i in range(9)]
PSNR_GOAL = 38.0
# A reduction by area averaging keeps 0.86 to 0.89 of the ideal's edge energy on the sample's
# hard edges, and 0.74 to 0.97 on tests/maker's art with a gradient, thin lines and blurred
# shadows: how much any art keeps depends on the art. The fault this guards against, the 1x
# picture stretched, keeps 0.24 to 0.68 on both; the panel's reductions keep 1.7 to 2.6 times
# that.
EDGE_ENERGY_MOST = 1.10
EDGE_ENERGY_OVER_STRETCH = 1.3

# The picture made for each scale painted here that has one; the 1x one is the artwork itself.
PICTURES = {scale: path for scale, path in measure.pictures().items() if scale in SCALES}


class ScaledPaint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        result = subprocess.run([PAINTER, cls.dir.name, *("%g" % s for s in SCALES)],
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stdout + result.stderr
        cls.paint_times = result.stdout

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def panel(self, scale):
        return Image.open(os.path.join(self.dir.name, "panel-%g.png" % scale)).convert("RGB")

    def test_every_scale_comes_close_to_the_ideal(self):
        rows, failures = [], []
        # Finished pictures without vectors have an ideal only at their own scales.
        for scale in filter(measure.has_ideal, SCALES):
            panel = self.panel(scale)
            self.assertEqual(panel.size, measure.physical_size(scale))
            psnr, energy, stretch = measure.figures(panel, scale, self.dir.name)
            # At 1 the picture is the stretched one.
            least = EDGE_ENERGY_OVER_STRETCH * stretch if scale > 1 else 0
            ok = psnr >= PSNR_GOAL and least <= energy <= EDGE_ENERGY_MOST
            rows.append(f"| {scale:g} | {'exact' if math.isinf(psnr) else f'{psnr:.1f} dB'} | {energy:.3f} | "
                        f"{stretch:.3f} | {'ok' if ok else 'MISS'} |")
            if not ok:
                failures.append(scale)
        print("\n| scale | PSNR near edges | edge energy ÷ ideal's | the 1x stretched: ÷ ideal's | |\n"
              "|---|---|---|---|---|\n" + "\n".join(rows) + "\n\n" + self.paint_times, file=sys.stderr)
        self.assertEqual(failures, [], f"scales short of {PSNR_GOAL} dB, or with an edge energy below "
                                       f"{EDGE_ENERGY_OVER_STRETCH} times the stretched picture's or above "
                                       f"{EDGE_ENERGY_MOST} times the ideal's")

    def test_where_a_picture_is_made_for_the_scale_the_panel_shows_it_pixel_for_pixel(self):
        for scale, path in PICTURES.items():
            with self.subTest(scale=scale):
                panel = self.panel(scale)
                picture = Image.open(path).convert("RGB")
                self.assertEqual(picture.size, panel.size)
                mask = measure.region_mask(panel.size, scale)
                difference = ImageChops.multiply(ImageChops.difference(panel, picture).convert("L"), mask)
                self.assertIsNone(difference.getbbox(), f"differs from {os.path.basename(path)} in {difference.getbbox()}")


if __name__ == "__main__":
    PAINTER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
