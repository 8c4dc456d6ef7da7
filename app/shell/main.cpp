// QX [IMAGE | FILE.qxwscan]: the desktop program.
#include "app/shell/qx_app.h"

int main(int argc, char** argv) {
  // A second start needs no window: it hands its argument over before Qt's
  // GUI comes up, which makes it quick.
  int handedOver = 0;
  if (qx::CQXApp::HandOverEarly(argc, argv, &handedOver)) return handedOver;
  qx::CQXApp app(argc, argv);
  if (!app.InitInstance()) return app.ExitInstance();
  const int result = app.Run();
  app.ExitInstance();
  return result;
}
