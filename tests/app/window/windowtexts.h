#pragma once
// The window's own texts as the operator reads them, written out for the
// tests to compare against.

namespace kelvane::test::window_text {

inline constexpr const char* CAPTION = "Programing tool for ZK7A  V2.0";
inline constexpr const char* EXIT_QUESTION =
    "升级尚未完成，退出会使打印机的闪存只写了一半。确定要退出吗？";
inline constexpr const char* NO_JOB_HINT =
    "当前文件夹中没有ini文件：右键菜单或 Ctrl+O 打开作业文件夹。";

}  // namespace kelvane::test::window_text
