#pragma once
// Resource numbers of the window front end: dialog templates, images,
// controls, strings and commands.

#include "surface/translate.h"

namespace kelvane {

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_KELVANE_DIALOG = 102;

// Images.
inline constexpr int IDR_MAINFRAME = 128;  // the window icon
inline constexpr int IDB_ABOUT = 133;      // the About box picture
inline constexpr int IDI_PRINTER = 136;    // the picture in the main dialog

// Strings, shown translated.
inline constexpr const char* IDS_ABOUTBOX_TEXT = QT_TRANSLATE_NOOP("kelvane", "关于 Kelvane(&A)...");
inline constexpr const char* IDS_OPEN_FOLDER_TEXT = QT_TRANSLATE_NOOP("kelvane", "打开作业文件夹(&O)...");
inline constexpr const char* IDS_OPEN_FOLDER_TITLE = QT_TRANSLATE_NOOP("kelvane", "打开作业文件夹");
inline constexpr const char* IDS_OPEN_FOLDER_FAILED = QT_TRANSLATE_NOOP("kelvane", "无法打开文件夹：%1: %2");
inline constexpr const char* IDS_NO_JOB_HINT =
    QT_TRANSLATE_NOOP("kelvane", "当前文件夹中没有ini文件：右键菜单或 Ctrl+O 打开作业文件夹。");
inline constexpr const char* IDS_EXIT_QUESTION =
    QT_TRANSLATE_NOOP("kelvane", "升级尚未完成，退出会使打印机的闪存只写了一半。确定要退出吗？");
inline constexpr const char* IDS_YES = QT_TRANSLATE_NOOP("kelvane", "是");
inline constexpr const char* IDS_NO = QT_TRANSLATE_NOOP("kelvane", "否");

// Window menu commands; the low four bits are the window manager's.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Controls. IDC_STATIC marks controls nobody refers to.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDC_UPGRADE = 1004;
inline constexpr int IDC_ABORT = 1005;
inline constexpr int IDC_COMM = 1008;
inline constexpr int IDC_BLOCK_PROGRESS = 1010;
inline constexpr int IDC_BANK_PROGRESS = 1011;
inline constexpr int IDC_STATUS = 1012;
inline constexpr int IDC_BANK = 1013;
inline constexpr int IDC_ABOUT = 1014;
inline constexpr int IDC_PROGRAM_FILE = 1015;
inline constexpr int IDC_JOB_FILE = 1018;
inline constexpr int IDC_LOG = 1019;
inline constexpr int IDC_EXIT = 1022;
inline constexpr int IDC_TAB = 1024;

}  // namespace kelvane
