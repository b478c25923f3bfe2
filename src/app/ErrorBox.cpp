/*
 * Builds a modal error window sized to its message, then runs the toolkit's event loop until the
 * OK button hides it.
 */
#include "app/ErrorBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace quillet {

namespace {

// Doubles every "@", which the toolkit would otherwise draw as a symbol.
std::string PlainLabel(const std::string& AText) {
  std::string result;
  // Example: "a@b" becomes "a@@b".
  for (const char c : AText) {
    result += c;
    if (c == '@') {
      result += '@';
    }
  }
  return result;
}

} // namespace

void ShowErrorBox(const std::string& ACaption, const std::string& AText) {
  const std::string text = PlainLabel(AText);
  fl_font(FL_HELVETICA, 11);
  int textW = 360;
  int textH = 0;
  // Measures the text wrapped at 360 pixels. Both sizes then get floors, so a short message is
  // still at least as tall as the 32-pixel icon.
  fl_measure(text.c_str(), textW, textH, 0);
  // The toolkit insets a left-aligned label by 3 pixels on each side.
  textW = std::max(textW, 120) + 6;
  textH = std::max(textH, 32);
  // A 16-pixel margin, the icon, a 12-pixel gap, the text and another margin; for a 50-pixel text,
  // 16+32+12+126+16 gives 202.
  const int width = 16 + 32 + 12 + textW + 16;
  const int height = 16 + textH + 16 + 25 + 12;

  Fl_Window box(width, height, ACaption.c_str());
  Fl_Box icon(16, 16, 32, 32, "X");
  icon.box(FL_OVAL_BOX);
  icon.color(fl_rgb_color(204, 0, 0));
  icon.labelcolor(FL_WHITE);
  icon.labelfont(FL_HELVETICA_BOLD);
  icon.labelsize(18);
  Fl_Box message(16 + 32 + 12, 16, textW, textH);
  message.copy_label(text.c_str());
  message.labelsize(11);
  message.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  Fl_Return_Button ok((width - 75) / 2, height - 12 - 25, 75, 25, "OK");
  ok.labelsize(11);
  ok.callback([](Fl_Widget* AButton, void*) { AButton->window()->hide(); });
  box.end();
  box.position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
  box.set_modal();
  box.show();
  // Returns only once the window is hidden, such as by the OK button's callback.
  while (box.shown()) {
    Fl::wait();
  }
}

} // namespace quillet
