// The one include for pybind11 and the Python C API in this extension.
//
// Every source file includes this header instead of <pybind11/pybind11.h>, so the weak
// declarations below are seen by every translation unit that could reference these symbols.
#pragma once

#include <pybind11/pybind11.h>

// The module refuses to load anywhere but 3.13: PyInit_codtok checks the interpreter version
// before anything else runs and raises ImportError with a clear message. pybind11's inline code
// references a few C API functions that first appeared in 3.13, though, and an older
// interpreter's dynamic loader would reject the file with "undefined symbol" before
// PyInit_codtok is ever called. Declaring those references weak lets the file load there, so the
// version check is what the user sees; on 3.13 they bind as usual, and elsewhere they are never
// called because the check returns first. tests/module/test_module.py lists the undefined symbols that
// older interpreters lack, so a new one cannot slip in unnoticed.
//
// Only ELF and Mach-O files resolve symbols by name at load time. On Windows the module imports
// them from python313.dll by that file's name, so under another Python it fails to load before
// the check whatever the references are, and there is nothing to declare weak.
#if !defined(_WIN32)
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_VisitManagedDict
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_HasAttrStringWithError
#endif

namespace py = pybind11;
