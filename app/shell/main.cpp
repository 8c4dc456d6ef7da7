// QX [IMAGE | FILE.qxwscan]: the desktop program.
#include "app/shell/qx_app.h"

int main(int argc, char** argv) {
  qx::CQXApp app(argc, argv);
  if (!app.InitInstance()) return app.ExitInstance();
  const int result = app.Run();
  app.ExitInstance();
  return result;
}
