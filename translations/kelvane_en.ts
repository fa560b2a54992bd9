<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>kelvane</name>
    <message>
        <source>ini文件缺少%1项，请检查ini文件!</source>
        <translation>The job file has no %1 key. Check the job file.</translation>
    </message>
    <message>
        <source>文件名超过19个字符，请改短文件名!</source>
        <translation>The file name is longer than 19 characters. Shorten it.</translation>
    </message>
    <message>
        <source>ini文件中%1页号超出范围(0-%2)!</source>
        <translation>The %1 page in the job file is out of range (0-%2).</translation>
    </message>
    <message>
        <source>ini文件中port号超出范围(0-%1)!</source>
        <translation>The port in the job file is out of range (0-%1).</translation>
    </message>
    <message>
        <source>文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!</source>
        <translation>The file name cannot hold a path. Put the image in the job file's folder.</translation>
    </message>
    <message>
        <source>串口（port=%1）：%2</source>
        <translation>Serial port (port=%1): %2</translation>
    </message>
    <message>
        <source>串口：%1（由 --device 指定）</source>
        <translation>Port: %1 (given with --device)</translation>
    </message>
    <message>
        <source>找不到 port=%1 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），或用 --device 指定串口设备。</source>
        <translation>No serial port for port=%1: correct the port in the job file (kelvane --list-ports lists each serial port's port number), or name the device with --device.</translation>
    </message>
    <message>
        <source>串口设备 %1 不存在，请检查打印机电缆是否插好。</source>
        <translation>Serial device %1 does not exist. Check the printer cable.</translation>
    </message>
    <message>
        <source>%1 不是串口设备，请指定打印机所接的串口。</source>
        <translation>%1 is not a serial device. Name the port the printer is on.</translation>
    </message>
    <message>
        <source>串口设备 %1 正被其他程序使用（%2）。请关闭该程序后重试；ttyACM 设备常被 ModemManager 占用，可用 sudo systemctl stop ModemManager 停止它，或设置它忽略打印机。</source>
        <translation>Serial device %1 is in use by another program (%2). Close it and try again; ttyACM devices are often held by ModemManager: stop it with sudo systemctl stop ModemManager, or set it to ignore the printer.</translation>
    </message>
    <message>
        <source>串口设备 %1 正被其他程序使用。请关闭该程序后重试；ttyACM 设备常被 ModemManager 占用，可用 sudo systemctl stop ModemManager 停止它，或设置它忽略打印机。</source>
        <translation>Serial device %1 is in use by another program. Close it and try again; ttyACM devices are often held by ModemManager: stop it with sudo systemctl stop ModemManager, or set it to ignore the printer.</translation>
    </message>
    <message>
        <source>串口设备 %1 正被其他程序使用（%2）。请关闭该程序后重试。</source>
        <translation>Serial device %1 is in use by another program (%2). Close it and try again.</translation>
    </message>
    <message>
        <source>串口设备 %1 正被其他程序使用。请关闭该程序后重试。</source>
        <translation>Serial device %1 is in use by another program. Close it and try again.</translation>
    </message>
    <message>
        <source>无法创建锁文件（%1）：锁文件目录须可写且有剩余空间，请联系管理员处理后重试。</source>
        <translation>Cannot create the lock file (%1): the lock folder must be writable and have free space. Ask your administrator, then try again.</translation>
    </message>
    <message>
        <source>没有权限打开串口设备 %1：请把用户加入 %2 组（sudo usermod -aG %2 $USER），然后重新登录。</source>
        <translation>No permission to open serial device %1: add your user to the %2 group (sudo usermod -aG %2 $USER), then log in again.</translation>
    </message>
    <message>
        <source>没有权限打开串口设备 %1，也没有可加入的组能打开它：请管理员添加 udev 规则授予权限（见 README 的 Troubleshooting 一节），然后重新插入适配器。</source>
        <translation>No permission to open serial device %1, and no group to join gives it: ask your administrator to add a udev rule (see Troubleshooting in the README), then plug the adapter in again.</translation>
    </message>
    <message>
        <source>无法打开串口设备 %1，请检查设备后重试。</source>
        <translation>Cannot open serial device %1. Check the device and try again.</translation>
    </message>
    <message>
        <source>无法打开串口设备 %1（%2），请检查设备后重试。</source>
        <translation>Cannot open serial device %1 (%2). Check the device and try again.</translation>
    </message>
    <message>
        <source>串口设备 %1 已经打开。</source>
        <translation>Serial device %1 is already open.</translation>
    </message>
    <message>
        <source>串口 %1 连接中断：%2</source>
        <translation>Port %1 connection lost: %2</translation>
    </message>
    <message>
        <source>串口 %1 在 %2 毫秒内未能发出最后 %3 个字节：适配器可能已停止发送，请重新连接后重试。</source>
        <translation>Port %1 could not send its last %3 bytes in %2 ms: the adapter may have stopped sending. Reconnect it and try again.</translation>
    </message>
    <message>
        <source>串口设备 %1 不接受设置 %2（%3），请检查适配器是否支持该设置。</source>
        <translation>Serial device %1 refused the settings %2 (%3). Check that the adapter supports them.</translation>
    </message>
    <message>
        <source>串口设置“%1”无效，应形如 9600,n,8,1。</source>
        <translation>Invalid port settings "%1": they look like 9600,n,8,1.</translation>
    </message>
    <message>
        <source>串口设备 %1 的锁文件 %2 不是普通文件，而是别的东西（管道、套接字、目录或链接），无法判断串口是否空闲：请管理员检查并删除它后重试。</source>
        <translation>The lock file %2 of serial device %1 is not a regular file but something else (a pipe, socket, directory or link), so whether the port is free cannot be told: ask the administrator to check and remove it, then try again.</translation>
    </message>
    <message>
        <source>已删除过期的锁文件 %1（其进程 %2 已结束）。</source>
        <translation>Removed the stale lock file %1 (its process %2 has ended).</translation>
    </message>
    <message>
        <source>已删除过期的锁文件 %1（未记录进程）。</source>
        <translation>Removed the stale lock file %1 (it names no process).</translation>
    </message>
    <message>
        <source>已接管过期的锁文件 %1（其进程 %2 已结束）：只有其所有者或 root 能删除它，本次不另建锁文件。</source>
        <translation>Took over the stale lock file %1 (its process %2 has ended): only its owner or root can remove it, so no new lock file is made this time.</translation>
    </message>
    <message>
        <source>已接管过期的锁文件 %1（未记录进程）：只有其所有者或 root 能删除它，本次不另建锁文件。</source>
        <translation>Took over the stale lock file %1 (it names no process): only its owner or root can remove it, so no new lock file is made this time.</translation>
    </message>
    <message>
        <source>已删除无人持有的锁文件 %1（进程 %2 仍在运行，但未持有该锁）。</source>
        <translation>Removed the lock file %1 that nobody holds (its process %2 still runs but does not hold the lock).</translation>
    </message>
    <message>
        <source>已接管无人持有的锁文件 %1（进程 %2 仍在运行，但未持有该锁）：只有其所有者或 root 能删除它，本次不另建锁文件。</source>
        <translation>Took over the lock file %1 that nobody holds (its process %2 still runs but does not hold the lock): only its owner or root can remove it, so no new lock file is made this time.</translation>
    </message>
    <message>
        <source>%1：所在文件夹的文件系统无法锁定此文件，无法防止另一个 Kelvane 同时使用。</source>
        <translation>%1: this folder's file system cannot lock the file, so another Kelvane could use it at the same time.</translation>
    </message>
    <message>
        <source>点击升级按钮。</source>
        <translation>Press Upgrade.</translation>
    </message>
    <message>
        <source>程序下载中，请稍后或按停止按钮中止！</source>
        <translation>Upgrade running. Wait, or press Abort.</translation>
    </message>
    <message>
        <source>ini文件不存在或使用中!</source>
        <translation>No job file, or it is in use.</translation>
    </message>
    <message>
        <source>文件不存在或使用中!</source>
        <translation>No image file, or it is in use.</translation>
    </message>
    <message>
        <source>文件已打开，等待打印机响应...</source>
        <translation>File opened, waiting for the printer...</translation>
    </message>
    <message>
        <source>检测到打印机，调整连接速率...</source>
        <translation>Printer found, changing speed...</translation>
    </message>
    <message>
        <source>115200bps连接成功，程序下载中...</source>
        <translation>Connected at 115200, sending...</translation>
    </message>
    <message>
        <source>编程中...</source>
        <translation>Programming...</translation>
    </message>
    <message>
        <source>编程中,闪存坏，从试。</source>
        <translation>Flash fault while programming. Try again.</translation>
    </message>
    <message>
        <source>编程中,未知打印机状态！</source>
        <translation>Programming, unknown state!</translation>
    </message>
    <message>
        <source>程序下载中...</source>
        <translation>Sending...</translation>
    </message>
    <message>
        <source>编程完毕，闪存坏，从试！</source>
        <translation>Flash fault after programming. Try again!</translation>
    </message>
    <message>
        <source>编程完毕,未知打印机状态！</source>
        <translation>Done, unknown printer state!</translation>
    </message>
    <message>
        <source>升级完毕!</source>
        <translation>Upgrade complete.</translation>
    </message>
    <message>
        <source>升级被中止。</source>
        <translation>Upgrade aborted.</translation>
    </message>
    <message>
        <source>读取程序文件出错，升级停止。</source>
        <translation>Cannot read the image. Upgrade stopped.</translation>
    </message>
    <message>
        <source>串口写入失败，升级停止。</source>
        <translation>Port write failed. Upgrade stopped.</translation>
    </message>
    <message>
        <source>串口连接中断，升级停止。</source>
        <translation>Connection lost. Upgrade stopped.</translation>
    </message>
    <message>
        <source>串口无法重新打开，升级停止。</source>
        <translation>Cannot reopen the port. Upgrade stopped.</translation>
    </message>
    <message>
        <source>串口无法打开，升级停止。</source>
        <translation>Cannot open the port. Upgrade stopped.</translation>
    </message>
    <message>
        <source>读取ini文件出错：%1: %2</source>
        <translation>Cannot read the job file: %1: %2</translation>
    </message>
    <message>
        <source>关于 Kelvane(&amp;A)...</source>
        <translation>&amp;About Kelvane...</translation>
    </message>
    <message>
        <source>打开作业文件夹(&amp;O)...</source>
        <translation>&amp;Open Job Folder...</translation>
    </message>
    <message>
        <source>打开作业文件夹</source>
        <translation>Open Job Folder</translation>
    </message>
    <message>
        <source>无法打开文件夹：%1: %2</source>
        <translation>Cannot open the folder: %1: %2</translation>
    </message>
    <message>
        <source>当前文件夹中没有ini文件：右键菜单或 Ctrl+O 打开作业文件夹。</source>
        <translation>No job file here: open a job folder from the right-click menu or with Ctrl+O.</translation>
    </message>
    <message>
        <source>升级尚未完成，退出会使打印机的闪存只写了一半。确定要退出吗？</source>
        <translation>The upgrade is not finished: leaving now leaves the printer's flash half written. Exit anyway?</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>进度：</source>
        <translation>Banks:</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>状态提示</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>状态纪录</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>文件名：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>程序文件</source>
        <translation>Image file</translation>
    </message>
    <message>
        <source>配置文件</source>
        <translation>Job file</translation>
    </message>
    <message>
        <source>Kelvane %1 版</source>
        <translation>Kelvane version %1</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>ZK7A 打印机固件升级工具</source>
        <translation>ZK7A printer firmware upgrade tool</translation>
    </message>
    <message>
        <source>基于 Qt 6 与 Linux 串口</source>
        <translation>Built on Qt 6 and Linux serial ports</translation>
    </message>
    <message>
        <source>关于 Kelvane</source>
        <translation>About Kelvane</translation>
    </message>
    <message>
        <source>打印机（%1）：%2</source>
        <translation>Printer (%1): %2</translation>
    </message>
    <message>
        <source>串口 %1 写入失败。</source>
        <translation>Writing to serial port %1 failed.</translation>
    </message>
    <message>
        <source>读取程序文件 %1 出错：%2</source>
        <translation>Error reading the image file %1: %2</translation>
    </message>
    <message>
        <source>可以开始升级</source>
        <translation>an upgrade can start</translation>
    </message>
    <message>
        <source>升级将被拒绝</source>
        <translation>an upgrade would be refused</translation>
    </message>
    <message>
        <source>第 %1 页</source>
        <translation>page %1</translation>
    </message>
    <message>
        <source>第 %1 至 %2 页</source>
        <translation>pages %1 to %2</translation>
    </message>
    <message>
        <source>%1，共 1 页，1 个存储区</source>
        <translation>%1, 1 page in 1 bank</translation>
    </message>
    <message>
        <source>%1，共 %2 页，1 个存储区</source>
        <translation>%1, %2 pages in 1 bank</translation>
    </message>
    <message>
        <source>%1，共 %2 页，%3 个存储区</source>
        <translation>%1, %2 pages in %3 banks</translation>
    </message>
    <message>
        <source>存储区 %1，%2</source>
        <translation>bank %1, %2</translation>
    </message>
    <message>
        <source>第 %1 页超出程序文件末尾，按已擦除的闪存（0xFF）发出</source>
        <translation>page %1 lies past the image's end and goes out as erased flash (0xFF)</translation>
    </message>
    <message>
        <source>第 %1 至 %2 页超出程序文件末尾，按已擦除的闪存（0xFF）发出</source>
        <translation>pages %1 to %2 lie past the image's end and go out as erased flash (0xFF)</translation>
    </message>
    <message>
        <source>%1（%2；%3）</source>
        <translation>%1 (%2, %3)</translation>
    </message>
    <message>
        <source>%1 页，每页 %2 块，每块 %3 字节</source>
        <translation>%1 pages of %2 blocks of %3 bytes</translation>
    </message>
    <message>
        <source>%1 个校验和，每个 %2 字节</source>
        <translation>%1 checksums of %2 bytes</translation>
    </message>
    <message>
        <source>线路上 %1 秒，%2 波特，每字节 %3 位（打印机的编程时间另计）</source>
        <translation>%1 s on the line at %2 baud, %3 bits a byte (the printer's programming time comes on top)</translation>
    </message>
    <message>
        <source>%1（port=%2）</source>
        <translation>%1 (port=%2)</translation>
    </message>
    <message>
        <source>%1（--device）</source>
        <translation>%1 (--device)</translation>
    </message>
    <message>
        <source>此用户可以以读写方式打开它</source>
        <translation>this user may open it for reading and writing</translation>
    </message>
    <message>
        <source>此用户不能以读写方式打开它</source>
        <translation>this user may not open it for reading and writing</translation>
    </message>
    <message>
        <source>该设备不存在</source>
        <translation>the device does not exist</translation>
    </message>
    <message>
        <source>%1 不是锁文件（而是 FIFO、套接字、目录或链接）</source>
        <translation>%1 is not a lock file (a FIFO, socket, directory or link)</translation>
    </message>
    <message>
        <source>%1 空闲</source>
        <translation>%1 free</translation>
    </message>
    <message>
        <source>%1 被占用：%2</source>
        <translation>%1 held by %2</translation>
    </message>
    <message>
        <source>%1 被占用（无法读取）</source>
        <translation>%1 held (it cannot be read)</translation>
    </message>
    <message>
        <source>%1，%2 字节</source>
        <translation>%1, %2 bytes</translation>
    </message>
    <message>
        <source>%1（查找的文件：%2）</source>
        <translation>%1 (looked for: %2)</translation>
    </message>
    <message>
        <source>%1 写作“%2”，读作“%3”</source>
        <translation>%1 written "%2", read as "%3"</translation>
    </message>
    <message>
        <source>键的值从键名后的第二个字符开始：请写成 键=值，等号前不要有空格</source>
        <translation>a key's value starts at the second character after the key: write key=value, with no space before the '='</translation>
    </message>
</context>
</TS>
