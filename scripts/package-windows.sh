#!/usr/bin/env bash
# Makes the Windows zip (runs where it is unpacked) and the NSIS installer
# from the Windows build's program folder.
#
#   scripts/package-windows.sh BIN_DIR OUT_DIR VERSION
set -euo pipefail
bin=$1 out=$2 version=$3
root=$(cd "$(dirname "$0")/.." && pwd)
name=kelvane-$version-win64

rm -rf "$out/$name" "$out/$name.zip" "$out/$name-setup.exe"
stage=$out/$name
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$bin/kelvane.exe" "$bin"/*.dll "$bin/qt.conf" "$stage/"
cp "$bin/platforms/qwindows.dll" "$stage/platforms/"
cp "$bin/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$bin/translations/qtbase_zh_CN.qm" "$stage/translations/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
# The operator's notes with Windows line ends.
sed 's/$/\r/' "$root/dist/windows/README.txt" > "$stage/README.txt"

# The window is a DLL kelvane.exe loads from its own folder when the window
# is wanted: no import names it, so it is looked for here.
module=kelvane-window.dll
[ -f "$stage/$module" ] || {
    echo "package-windows: $module, the window's module, is not in $bin: build the target kelvane" >&2
    exit 1
}

# Every program the package holds (and the window's module) must find its
# DLLs in the package or in Windows itself.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|version|netapi32|userenv|mpr|authz|msvcrt|setupapi|uxtheme|dwmapi|d3d9|d3d11|dxgi|dwrite|d2d1|shlwapi|wtsapi32|api-ms-win-.*|cfgmgr32|comctl32|ntdll|uiautomationcore|winspool\.drv|rpcrt4|shcore)\.dll$'
for f in "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
        lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
        [[ $lower =~ $system_dlls ]] && continue
        if [ ! -f "$stage/$dll" ]; then
            echo "package-windows: $(basename "$f") needs $dll, which the package lacks" >&2
            exit 1
        fi
    done
done

(cd "$out" && rm -f "$name.zip" && zip -qrX "$name.zip" "$name")

# The uninstaller removes exactly the files installed.
filelist=$out/$name.files.nsh
(cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|^|    Delete "$INSTDIR\\|; s|$|"|') > "$filelist"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
    -DFILELIST="$filelist" "$root/dist/windows/kelvane.nsi"
rm -f "$filelist"
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
