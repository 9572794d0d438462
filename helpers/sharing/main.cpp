// The sharing window: a child of the studio that shows the program in a window
// over the studio's main window, fed by lines on its standard input.
#include <QApplication>

#include <unistd.h>

#include "helpers/sharing/HVDisplayWindow.h"

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Halvo Vida Sharing");
    QApplication::setQuitOnLastWindowClosed(false);
    hv::sharing::HVDisplayWindow window;  // hidden until the first frame line
    window.awakeFromNib(STDIN_FILENO, parent);
    return QApplication::exec();
}
