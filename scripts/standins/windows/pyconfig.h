/* The configuration header of CPython 3.13 for 64-bit Windows, as the generic headers need it to
 * compile an extension against the official interpreter (python313.dll) with a MinGW-w64 / UCRT
 * toolchain. It holds only what those headers read; scripts/wheel.sh puts it beside links to the
 * generic headers, since Python.h includes "pyconfig.h" from its own folder. */
#ifndef Py_PYCONFIG_H
#define Py_PYCONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#error "this pyconfig.h describes the 64-bit x86 Windows interpreter only"
#endif

/* The Windows parts of the API (PyErr_SetFromWindowsErr, the MBCS codecs, the path separators). */
#define MS_WINDOWS
/* Older names of the same platform, which some headers and extensions still test. */
#define MS_WIN32
#define MS_WIN64
/* Threads are Windows threads: Py_tss_t holds a DWORD key (cpython/pythread.h). */
#define NT_THREADS

/* The API lives in python313.dll: functions and data are imported with __declspec(dllimport),
 * and the module's PyInit_* is exported with __declspec(dllexport) (exports.h, pyport.h). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* LLP64: long stays 32 bits on 64-bit Windows; PyLong's conversions and the atomics key on it. */
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
/* Pointers and size_t are 64 bits; pyport.h then makes Py_ssize_t and Py_hash_t intptr_t, the
 * 64-bit type the interpreter was built with. */
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
/* wchar_t is UTF-16 on Windows (unicodeobject.h requires the size). */
#define SIZEOF_WCHAR_T 2

/* Not defined, on purpose: Py_GIL_DISABLED (the official build keeps the GIL; the object header
 * differs with it), Py_DEBUG and Py_TRACE_REFS (a release build), WORDS_BIGENDIAN (x86-64 is
 * little-endian), HAVE_PTHREAD_H (no POSIX threads), SIZEOF_PID_T (process ids fit an int). */

#endif
