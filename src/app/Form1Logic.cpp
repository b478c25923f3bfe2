/*
 * Implements the window's handlers against the server control and answers every request with the
 * port-test page.
 */
#include "app/Form1Logic.h"

#include "http/IdCustomHTTPServer.h"
#include "platform/SysUtils.h"

namespace quillet {

std::string ErrorBoxText(std::string_view AMessage) {
  std::string text(AMessage);
  // The cast makes bytes above 127 count as above "."; "in use" gains a full stop, while "done."
  // and "x)" do not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
    text += '.';
  }
  return text;
}

TForm1Logic::TForm1Logic(TServerControl& AServer, TClock AClock, TShellOpen AShellOpen)
    : FIdHTTPServer1(AServer), FClock(std::move(AClock)), FShellOpen(std::move(AShellOpen)) {}

void TForm1Logic::Button1Click() {
  FIdHTTPServer1.ClearBindings();
  // StrToInt raises on text that is not a number, after the bindings are cleared; the control
  // states change only once activation succeeds.
  FIdHTTPServer1.SetDefaultPort(StrToInt(FEdit1Text));
  FIdHTTPServer1.SetActive(true);
  FButton1Visible = false;
  FEdit1Enabled = false;
  FButton2Visible = true;
}

void TForm1Logic::Button2Click() {
  FIdHTTPServer1.SetActive(false);
  FButton1Visible = true;
  FEdit1Enabled = true;
  FButton2Visible = false;
}

void TForm1Logic::Label2Click() {
  FShellOpen(Label2Caption);
  FLabel2Visited = true;
}

std::string TForm1Logic::PageBody() const {
  const std::string memo = FMemo1.Text();
  return PortTestPageBody(memo, LocalTime(FClock()));
}

void TForm1Logic::IdHTTPServer1CommandGet(TIdPeerThread*, TIdHTTPRequestInfo*,
                                          TIdHTTPResponseInfo* AResponseInfo) const {
  // TDateTime counts in days, so minus 1.0 dates the expiry one day in the past.
  AResponseInfo->SetExpires(LocalDateTime(FClock()) - 1.0);
  AResponseInfo->SetStatusCode(200);
  AResponseInfo->SetContentType("text/plain");
  AResponseInfo->SetBodyText(PageBody());
  AResponseInfo->SendBody();
}

} // namespace quillet
