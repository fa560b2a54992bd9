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
    Private,   // /run/lock of its own, writable, holding `lockEntries`
};

struct ChildSetup {
    LockDir lockDir = LockDir::AsItIs;
    QStringList lockEntries;  // "KIND:NAME" (childsetup.cpp), with LockDir::Private
    int openFiles = 0;        // the open-file limit, when above 0
    bool otherUser = false;   // as uid:gid below
    uid_t uid = 0;
    gid_t gid = 0;
    bool Needed() const { return lockDir != LockDir::AsItIs || openFiles > 0 || otherUser; }
};

// Sets `program` and `args` to run what they named after `setup`.
inline void ThroughChildSetup(const ChildSetup& setup, QString& program, QStringList& args) {
    if (!setup.Needed()) return;
    QStringList wrapped;
    if (setup.lockDir != LockDir::AsItIs)
        wrapped << (setup.lockDir == LockDir::Full       ? "--lock-dir=full"
                    : setup.lockDir == LockDir::Private ? "--lock-dir=private"
                                                        : "--lock-dir=read-only");
    for (const QString& entry : setup.lockEntries) wrapped << "--lock-entry=" + entry;
    if (setup.openFiles > 0) wrapped << QString("--nofile=%1").arg(setup.openFiles);
    if (setup.otherUser) wrapped << QString("--user=%1:%2").arg(setup.uid).arg(setup.gid);
    wrapped << "--" << program << args;
    program = CHILD_SETUP_EXE;
    args = wrapped;
}

}  // namespace kelvane::test
