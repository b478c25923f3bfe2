/*
 * Builds the fixed-size main window with FLTK and keeps it in step with TForm1Logic. Edits in the
 * memo and the port field are copied into the logic as they happen. Clicks run the logic's
 * handlers through RunHandler, and Sync then redraws the buttons, the field's enabled state and
 * the link colour from the logic's flags.
 */
#include "app/Form1.h"

#include "app/ErrorBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/fl_draw.H>

#include <cstdlib>
#include <exception>

namespace quillet {

namespace {

// The sans-serif face at the layout's 11-pixel text height.
constexpr Fl_Font WindowFont = FL_HELVETICA;
constexpr int WindowFontSize = 11;

Fl_Color ToFlColor(TColor AColor) {
  // Takes the red, green and blue bytes of 0xRRGGBB; clCream 0xFFFBF0 gives (255, 251, 240).
  return fl_rgb_color(static_cast<uchar>(AColor >> 16), static_cast<uchar>(AColor >> 8),
                      static_cast<uchar>(AColor));
}

// The editor holds LF line ends; the memo snapshot keeps CR LF ones.
std::string WithoutCR(const std::string& AText) {
  std::string result;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // Drops a CR only when an LF follows it: "a\r\nb" becomes "a\nb", while a lone CR stays.
    if (!(AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')) {
      result += AText[i];
    }
  }
  return result;
}

} // namespace

// A static text drawn from the top left of its box like the layout's labels, optionally
// underlined; with a callback it acts on a click.
class TLabel : public Fl_Box {
public:
  TLabel(int X, int Y, int W, int H, const char* ACaption, bool AUnderline = false)
      : Fl_Box(X, Y, W, H, ACaption), FUnderline(AUnderline) {
    box(FL_NO_BOX);
    labelfont(WindowFont);
    labelsize(WindowFontSize);
  }

  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    // Puts the baseline one line height minus the descent below the top, so the text starts at the
    // box's top left instead of being centred.
    const int baseline = y() + fl_height() - fl_descent();
    fl_draw(label(), x(), baseline);
    if (FUnderline) {
      const int width = static_cast<int>(fl_width(label()));
      // The underline runs one pixel below the baseline across the text's measured width.
      fl_line(x(), baseline + 1, x() + width - 1, baseline + 1);
    }
    fl_pop_clip();
  }

  int handle(int AEvent) override {
    if (!FUnderline) {
      return Fl_Box::handle(AEvent);
    }
    switch (AEvent) {
    // Accepting FL_ENTER is what makes the toolkit send FL_LEAVE, which restores the cursor.
    case FL_ENTER:
      window()->cursor(FL_CURSOR_HAND);
      return 1;
    case FL_LEAVE:
      window()->cursor(FL_CURSOR_DEFAULT);
      return 1;
    // Accepting the press is needed to receive the release. The callback fires only if the pointer
    // is still inside, so dragging off cancels the click.
    case FL_PUSH:
      return 1;
    case FL_RELEASE:
      if (Fl::event_inside(this)) {
        do_callback();
      }
      return 1;
    default:
      return Fl_Box::handle(AEvent);
    }
  }

private:
  bool FUnderline;
};

TForm1::TForm1(TForm1Logic& ALogic)
    : FLogic(ALogic), FMemo1Buffer(std::make_unique<Fl_Text_Buffer>()) {
  const Fl_Color cream = ToFlColor(clCream);
  FWindow = std::make_unique<Fl_Double_Window>(192, 107, 328, 238, ApplicationTitle);
  FWindow->color(cream);
  // Minimum equal to maximum: not resizable, and window managers offer no maximise.
  FWindow->size_range(328, 238, 328, 238);
  FWindow->callback(WindowClosing);

  // Children are added in tab order: memo, port field, Start, Stop.
  FMemo1 = new Fl_Text_Editor(16, 80, 297, 121);
  FMemo1->buffer(FMemo1Buffer.get());
  FMemo1->textfont(WindowFont);
  FMemo1->textsize(WindowFontSize);
  FMemo1->scrollbar_align(FL_ALIGN_RIGHT);
  FMemo1->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  // The buffer is filled before the modify callback is added, so loading the snapshot does not
  // write it back into the logic.
  FMemo1Buffer->text(WithoutCR(FLogic.MemoText()).c_str());
  FMemo1Buffer->add_modify_callback(Memo1Changed, this);

  FEdit1 = new Fl_Input(48, 24, 41, 21);
  FEdit1->textfont(WindowFont);
  FEdit1->textsize(WindowFontSize);
  FEdit1->value(FLogic.Edit1Text().c_str());
  // Every keystroke reports the field's text, so the logic always holds what Start will convert.
  FEdit1->when(FL_WHEN_CHANGED);
  FEdit1->callback(Edit1Changed, this);

  for (Fl_Button** button : {&FButton1, &FButton2}) {
    const bool start = button == &FButton1;
    *button = new Fl_Button(start ? 136 : 240, 24, 73, 25, start ? "Start" : "Stop");
    (*button)->box(FL_UP_BOX);
    (*button)->down_box(FL_DOWN_BOX);
    (*button)->color(cream);
    (*button)->down_color(cream);
    (*button)->labelfont(WindowFont);
    (*button)->labelsize(WindowFontSize);
    (*button)->callback(start ? Button1Clicked : Button2Clicked, this);
  }

  new TLabel(16, 28, 25, 13, "Port: ");
  new TLabel(16, 216, 167, 13, Label3Caption);
  FLabel2 = new TLabel(200, 216, 118, 13, Label2Caption, true);
  FLabel2->callback(Label2Clicked, this);
  FWindow->end();
  Sync();
}

TForm1::~TForm1() {
  // The buffer outlives the window's widgets, so the callback is detached here; no later buffer
  // change can then call into this form while it is destroyed.
  FMemo1Buffer->remove_modify_callback(Memo1Changed, this);
}

void TForm1::Show() {
  FWindow->show();
}

void TForm1::RunHandler(void (TForm1Logic::*AHandler)()) {
  try {
    (FLogic.*AHandler)();
  } catch (const std::exception& E) {
    // Syncs before the modal box as well, so the window shows the states the failed handler left
    // while the message is up.
    Sync();
    ShowErrorBox(ApplicationTitle, ErrorBoxText(E.what()));
  }
  Sync();
}

void TForm1::Sync() {
  FLogic.Button1Visible() ? FButton1->show() : FButton1->hide();
  FLogic.Button2Visible() ? FButton2->show() : FButton2->hide();
  FLogic.Edit1Enabled() ? FEdit1->activate() : FEdit1->deactivate();
  FLabel2->labelcolor(ToFlColor(FLogic.Label2FontColor()));
  FLabel2->redraw();
}

void TForm1::WindowClosing(Fl_Widget* AWindow, void*) {
  // The toolkit closes a window on Escape by default; this one closes only when asked to.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    return;
  }
  AWindow->hide();
}

void TForm1::Button1Clicked(Fl_Widget*, void* AForm) {
  static_cast<TForm1*>(AForm)->RunHandler(&TForm1Logic::Button1Click);
}

void TForm1::Button2Clicked(Fl_Widget*, void* AForm) {
  static_cast<TForm1*>(AForm)->RunHandler(&TForm1Logic::Button2Click);
}

void TForm1::Label2Clicked(Fl_Widget*, void* AForm) {
  static_cast<TForm1*>(AForm)->RunHandler(&TForm1Logic::Label2Click);
}

void TForm1::Edit1Changed(Fl_Widget*, void* AForm) {
  auto* form = static_cast<TForm1*>(AForm);
  form->FLogic.SetEdit1Text(form->FEdit1->value());
}

void TForm1::Memo1Changed(int, int, int, int, const char*, void* AForm) {
  auto* form = static_cast<TForm1*>(AForm);
  // text() returns a malloc'd copy of the whole buffer, hence std::free; each edit copies the full
  // text.
  char* text = form->FMemo1Buffer->text();
  form->FLogic.SetMemoText(text);
  std::free(text);
}

} // namespace quillet
