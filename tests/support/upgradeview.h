#pragma once
// A test's narrow view into an Upgrade: the state it drives and the port it
// made, for a test to shorten the timings and see what went on.

#include "upgrade/upgrade.h"

namespace kelvane::test {

struct UpgradeView {
    static UpgradeState& State(Upgrade& u) { return u.m_state; }
    static CMSComm& Comm(Upgrade& u) { return *u.m_comm; }
};

inline UpgradeState& StateOf(Upgrade& u) {
    return UpgradeView::State(u);
}
inline CMSComm& CommOf(Upgrade& u) {
    return UpgradeView::Comm(u);
}

}  // namespace kelvane::test
