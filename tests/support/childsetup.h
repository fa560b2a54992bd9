#pragma once
// Runs the tool through kelvane_test_childsetup (childsetup.cpp), which
// gives it a /run/lock of its own or another user first. Nothing of it runs
// in the test's child between fork and exec: QProcess runs that child on a
// 4 KiB stack inside the parent's own frames, and a deep call there (such
// as binding a symbol on its first call, which saves the vector registers
// on the stack) overwrites the parent's stack.
// Test targets that include this define CHILD_SETUP_EXE.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kelvane::test {

enum class LockDir {
    AsItIs,
    ReadOnly,  // /run/lock of its own, mounted read-only
    Full,      // /run/lock of its own, a tmpfs without room
};

struct ChildSetup {
    LockDir lockDir = LockDir::AsItIs;
    bool otherUser = false;  // as uid:gid below
    uid_t uid = 0;
    gid_t gid = 0;
    bool Needed() const { return lockDir != LockDir::AsItIs || otherUser; }
};

// Sets `program` and `args` to run what they named after `setup`.
inline void ThroughChildSetup(const ChildSetup& setup, QString& program, QStringList& args) {
    if (!setup.Needed()) return;
    QStringList wrapped;
    if (setup.lockDir != LockDir::AsItIs)
        wrapped << (setup.lockDir == LockDir::Full ? "--lock-dir=full" : "--lock-dir=read-only");
    if (setup.otherUser) wrapped << QString("--user=%1:%2").arg(setup.uid).arg(setup.gid);
    wrapped << "--" << program << args;
    program = CHILD_SETUP_EXE;
    args = wrapped;
}

}  // namespace kelvane::test
