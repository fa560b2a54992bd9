// The start-up benchmark's yardstick: a program that links Qt Core alone,
// makes its QCoreApplication, says so, and waits to be ended (SIGTERM).

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
}
