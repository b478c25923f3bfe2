#pragma once

#include "app/Form1Logic.h"

#include <memory>

class Fl_Box;
class Fl_Button;
class Fl_Double_Window;
class Fl_Input;
class Fl_Text_Buffer;
class Fl_Text_Editor;
class Fl_Widget;

namespace quillet {

class TLabel;

// The main window drawn with FLTK. It only draws the form logic's states and forwards the
// user's events to it; errors that the handlers raise are shown in the error box.
class TForm1 {
public:
  // ALogic is not owned and must outlive the window.
  explicit TForm1(TForm1Logic& ALogic);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void Show();

private:
  void RunHandler(void (TForm1Logic::*AHandler)());
  // Shows Start, Stop, the port field and the link as the logic holds them.
  void Sync();

  static void WindowClosing(Fl_Widget* AWindow, void*);
  static void Button1Clicked(Fl_Widget*, void* AForm);
  static void Button2Clicked(Fl_Widget*, void* AForm);
  static void Label2Clicked(Fl_Widget*, void* AForm);
  static void Edit1Changed(Fl_Widget*, void* AForm);
  static void Memo1Changed(int, int, int, int, const char*, void* AForm);

  TForm1Logic& FLogic;
  // The editor only refers to its buffer, so the buffer must outlive the window.
  std::unique_ptr<Fl_Text_Buffer> FMemo1Buffer;
  std::unique_ptr<Fl_Double_Window> FWindow;
  // Children of FWindow, which destroys them.
  Fl_Text_Editor* FMemo1 = nullptr;
  Fl_Input* FEdit1 = nullptr;
  Fl_Button* FButton1 = nullptr;
  Fl_Button* FButton2 = nullptr;
  TLabel* FLabel2 = nullptr;
};

} // namespace quillet
