#pragma once
// What a front end knows of the line below the upgrade: the trace of its
// writes and reads, its speeds, and how long bytes take on it.

#include "serial/cmscomm.h"        // LineTraceEvent
#include "serial/configureport.h"  // the line's speeds
#include "serial/linetime.h"       // LineTime, LineClock
