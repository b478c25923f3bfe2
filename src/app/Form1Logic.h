#pragma once

#include "app/MemoSnapshot.h"
#include "app/PortTestPage.h"
#include "app/ServerControl.h"
#include "app/ShellOpen.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

class TIdPeerThread;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// The caption of every error box and of the window.
inline constexpr const char* ApplicationTitle = "Quillet";

// The link label's caption, which is exactly what a click opens, and the notice beside it.
inline constexpr const char* Label2Caption = "https://example.org/";
inline constexpr const char* Label3Caption = "Port check by Orbel Quillet";

// Colours as 0xRRGGBB.
using TColor = std::uint32_t;
inline constexpr TColor clCream = 0xFFFBF0;
inline constexpr TColor clLink = 0x0000FF;
inline constexpr TColor clVisitedLink = 0x880088;

// Opens a web address with the desktop's default browser; false when it could not start.
using TShellOpen = std::function<bool(const std::string&)>;

// The text an error box shows for a message: a full stop is added when the last
// character's code is above that of "." (letters and digits are).
std::string ErrorBoxText(std::string_view AMessage);

// The main window without its toolkit: the two click handlers with their control states,
// the port field's text and the memo snapshot that pages carry. Front ends draw the states
// and show what the handlers raise with ErrorBoxText.
class TForm1Logic {
public:
  // AServer is not owned; it must be destroyed (and so deactivated) before this object,
  // because its page handler reads the memo snapshot.
  explicit TForm1Logic(TServerControl& AServer, TClock AClock = std::chrono::system_clock::now,
                       TShellOpen AShellOpen = ShellOpen);

  // Start. A failing step raises at once; the steps before it stay done.
  void Button1Click();
  // Stop. A failing deactivation raises and the window stays serving.
  void Button2Click();

  bool Button1Visible() const { return FButton1Visible; }
  bool Edit1Enabled() const { return FEdit1Enabled; }
  bool Button2Visible() const { return FButton2Visible; }

  // Opens the link's caption, ignoring any failure, and marks the link visited for good.
  void Label2Click();
  TColor Label2FontColor() const { return FLabel2Visited ? clVisitedLink : clLink; }

  const std::string& Edit1Text() const { return FEdit1Text; }
  void SetEdit1Text(std::string AValue) { FEdit1Text = std::move(AValue); }

  // Called from the window thread on every memo edit.
  void SetMemoText(std::string_view AText) { FMemo1.SetText(AText); }
  std::string MemoText() const { return FMemo1.Text(); }

  // The page body from the current snapshot and a fresh reading of the clock. Safe on any
  // thread.
  std::string PageBody() const;
  // The server's OnCommandGet: every request gets the page, already expired, whatever it
  // asks. Runs on the connection's thread and touches nothing of the window but the memo
  // snapshot.
  void IdHTTPServer1CommandGet(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                               TIdHTTPResponseInfo* AResponseInfo) const;

  TServerControl& IdHTTPServer1() const { return FIdHTTPServer1; }

private:
  TServerControl& FIdHTTPServer1;
  TClock FClock;
  TShellOpen FShellOpen;
  TMemoSnapshot FMemo1;
  std::string FEdit1Text = "81";
  bool FButton1Visible = true;
  bool FEdit1Enabled = true;
  bool FButton2Visible = false;
  bool FLabel2Visited = false;
};

} // namespace quillet
