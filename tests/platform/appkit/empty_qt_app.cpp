// The baseline of bench/memory_bench: an empty Qt Widgets program (one empty window of the
// given size, default 640 x 480), linked with Qt Widgets only. Prints its resident size in kB
// once the window has shown.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QTimer>
#include <QWidget>

static long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 640, argc > 2 ? std::atoi(argv[2]) : 480);
    window.show();
    QTimer::singleShot(300, &app, &QApplication::quit);
    app.exec();
    std::printf("%ld\n", residentKb());
    return 0;
}
