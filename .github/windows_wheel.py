"""The repair step of the Windows wheels (pyproject.toml's [tool.cibuildwheel.windows]).

Checks that each of the wheel's modules (codtok, codtok_batch) needs no DLL but Windows' own and
python313.dll, then passes the wheel on unchanged. delvewheel, cibuildwheel's default here, would copy any other DLL (MSVC's
msvcp140.dll) into the wheel beside the module, where a copy of the module made elsewhere no longer
finds it; with the C++ runtime linked in (cmake/release_policy.cmake) there is none to copy, so a
change that brings one back fails the build instead of shipping. delvewheel writes no wheel at
all when it has nothing to copy.

Usage: python .github/windows_wheel.py WHEEL DEST_DIR
"""

import pathlib
import re
import shutil
import sys
import zipfile

import pefile  # delvewheel's dependency, installed by cibuildwheel with it

# The UCRT's API sets and KERNEL32 come with Windows 10; python313.dll with the interpreter.
SYSTEM = re.compile(r"(python313|kernel32|api-ms-win-crt-[a-z]+-l1-1-0)\.dll", re.IGNORECASE)

# The wheel's two extension modules.
EXPECTED = {"codtok.cp313-win_amd64.pyd", "codtok_batch.cp313-win_amd64.pyd"}

wheel, dest = (pathlib.Path(arg) for arg in sys.argv[1:])
with zipfile.ZipFile(wheel) as zf:
    modules = sorted(name for name in zf.namelist() if name.endswith(".pyd"))
    if set(modules) != EXPECTED:
        sys.exit(f"error: expected the extension modules {sorted(EXPECTED)} in {wheel.name}, got {modules}")
    images = {module: pefile.PE(data=zf.read(module)) for module in modules}
for module, pe in images.items():
    tables = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    dlls = sorted({entry.dll.decode() for entry in tables}, key=str.lower)
    foreign = [dll for dll in dlls if not SYSTEM.fullmatch(dll)]
    if foreign or not any(dll.lower() == "python313.dll" for dll in dlls):
        sys.exit(f"error: {module} needs DLLs beyond Windows' and python313.dll: {dlls}")
    print(f"{module} needs only {', '.join(dlls)}")
dest.mkdir(parents=True, exist_ok=True)
shutil.copy2(wheel, dest / wheel.name)
