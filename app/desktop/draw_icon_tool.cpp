// Draws the application's icon (a gold lens with a dark handle on a soft
// round tile) as a PNG of the given side, for the hicolor theme's sizes.
// Usage: quenzo-draw-icon SIDE OUTPUT.png
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quenzo-draw-icon SIDE OUTPUT.png\n");
    return 2;
  }
  int side = std::atoi(argv[1]);
  if (side < 8 || side > 1024) {
    std::fprintf(stderr, "side must be 8..1024\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  // Drawn on a 64-unit grid, the same as the scalable icon.
  cairo_scale(cr, side / 64.0, side / 64.0);
  cairo_new_sub_path(cr);
  const double r = 14, e = 60;
  cairo_arc(cr, e - r, 4 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, e - r, e - r, r, 0, M_PI / 2);
  cairo_arc(cr, 4 + r, e - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, 4 + r, 4 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.98, 0.96, 0.91);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 8);
  cairo_set_source_rgb(cr, 0.24, 0.2, 0.16);
  cairo_move_to(cr, 39, 39);
  cairo_line_to(cr, 51, 51);
  cairo_stroke(cr);
  cairo_arc(cr, 28, 28, 15, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.43, 0.97, 1.0, 0.85);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 6);
  cairo_set_source_rgb(cr, 0.84, 0.63, 0.16);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[2], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
