#pragma once
// The texts this tool adds to the system's own statuses and messages: the
// serial port's refusals, line failures and notes, the device a port
// number opened, and the job folder's weak-lock note. They are Chinese, as
// the system's are; paths, command names and what the system said stay as
// they are, as detail inside the sentence. Each text is one function, so a
// translation can wrap it whole.

#include <cstdint>
#include <string>

namespace kelvane::tooltext {

// The log line after a port is opened: the device the job's port=`port` (0
// for the first) resolved to, or the device given with --device.
std::string PortDevice(int port, const std::string& device);
std::string OverrideDevice(const std::string& device);

// Opens refused (DescribeOpenRefusal); `port` as the job's port= writes it.
std::string NoPortNumber(int port);
std::string DeviceNotFound(const std::string& device);
std::string NotSerialDevice(const std::string& device);
// `holder` names who has it ("process 1234, minicom"), or is empty;
// `modemManagerHint` adds how to stop the usual holder of ttyACM devices.
std::string DeviceInUse(const std::string& device, const std::string& holder, bool modemManagerHint);
std::string CannotLock(const std::string& detail);  // detail: the lock file and what the system said
// The lock file's place `path` holds something else (a FIFO, socket,
// directory, link): whether the port is free cannot be told.
std::string LockNotAFile(const std::string& device, const std::string& path);
std::string JoinGroupForPermission(const std::string& device, const std::string& group);
std::string NoGroupForPermission(const std::string& device);
std::string OpenFailed(const std::string& device, const std::string& why);  // why may be empty
std::string AlreadyOpen(const std::string& device);

// The line under an open port.
std::string LineFailed(const std::string& device, const std::string& why);
std::string LastBytesNotSent(const std::string& device, long long bytes, long long milliseconds);
std::string SettingsRefused(const std::string& device, const std::string& settings, const std::string& why);
std::string InvalidSettings(const std::string& settings);

// A stale port lock; `pid` is its process, 0 when it names none.
std::string StaleLockRemoved(const std::string& path, std::int64_t pid);
std::string StaleLockTakenOver(const std::string& path, std::int64_t pid);
// A lock of this tool that nobody holds, though its process `pid` runs.
std::string UnheldLockRemoved(const std::string& path, std::int64_t pid);
std::string UnheldLockTakenOver(const std::string& path, std::int64_t pid);

// A job file or image (`name`) whose folder cannot lock it exclusively.
std::string WeakFileLock(const std::string& name);

}  // namespace kelvane::tooltext
