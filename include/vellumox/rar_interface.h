/*
 * The C interface between the archive component and the RAR engine.
 *
 * Both sides include this one header so the record layouts, codes and the
 * callback type can never drift apart. Wide characters are 16-bit on every
 * platform; 8-bit strings are in the locale's narrow encoding.
 */
#ifndef VELLUMOX_RAR_INTERFACE_H
#define VELLUMOX_RAR_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
typedef char16_t rar_wchar;
extern "C" {
#else
#include <uchar.h>
typedef char16_t rar_wchar;
#endif

#if defined(_WIN32)
#define RAR_CALL __stdcall
#else
#define RAR_CALL
#endif

#if defined(_WIN32)
#define RAR_EXPORT __declspec(dllexport)
#else
#define RAR_EXPORT __attribute__((visibility("default")))
#endif

/* Version of this interface reported by RARGetDllVersion. Callers warn below 4. */
#define RAR_INTERFACE_VERSION 8

/* Result codes. */
#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10
#define ERAR_NO_MEMORY 11
#define ERAR_BAD_DATA 12
#define ERAR_BAD_ARCHIVE 13
#define ERAR_UNKNOWN_FORMAT 14
#define ERAR_EOPEN 15
#define ERAR_ECREATE 16
#define ERAR_ECLOSE 17
#define ERAR_EREAD 18
#define ERAR_EWRITE 19
#define ERAR_SMALL_BUF 20
#define ERAR_UNKNOWN 21

/* Open modes. */
#define RAR_OM_LIST 0
#define RAR_OM_EXTRACT 1
#define RAR_OM_LIST_INCSPLIT 2

/* Operations of RARProcessFile. RAR_TEST decodes and verifies without writing. */
#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

/* Callback messages. */
#define UCM_CHANGEVOLUME 0
#define UCM_PROCESSDATA 1
#define UCM_NEEDPASSWORD 2

/* Volume request kinds (parameter 2 of UCM_CHANGEVOLUME). */
#define RAR_VOL_ASK 0
#define RAR_VOL_NOTIFY 1

/* Comment states. */
#define RAR_CMT_NONE 0
#define RAR_CMT_READ 1

/*
 * Size in bytes of the volume-name buffer handed to the callback with
 * UCM_CHANGEVOLUME / RAR_VOL_ASK. A callback may write a new name of at most
 * RAR_VOLUME_NAME_SIZE - 1 bytes plus the terminating NUL.
 */
#define RAR_VOLUME_NAME_SIZE 2048

/* Archive flags returned in RAROpenArchiveDataEx.Flags. */
#define ROADF_VOLUME 0x0001
#define ROADF_COMMENT 0x0002
#define ROADF_LOCK 0x0004
#define ROADF_SOLID 0x0008
#define ROADF_NEWNUMBERING 0x0010
#define ROADF_SIGNED 0x0020
#define ROADF_RECOVERY 0x0040
#define ROADF_ENCHEADERS 0x0080
#define ROADF_FIRSTVOLUME 0x0100

/* Entry flags in RARHeaderDataEx.Flags. */
#define RHDF_SPLITBEFORE 0x01
#define RHDF_SPLITAFTER 0x02
#define RHDF_ENCRYPTED 0x04
#define RHDF_COMMENT 0x08
#define RHDF_SOLID 0x10
#define RHDF_DICTMASK 0xE0
#define RHDF_DIRECTORY 0xE0 /* dictionary bits all set */

/* Host systems in RARHeaderDataEx.HostOS. */
#define RAR_HOST_DOS 0
#define RAR_HOST_OS2 1
#define RAR_HOST_WINDOWS 2
#define RAR_HOST_UNIX 3

/*
 * Callback: message, user value, parameter 1, parameter 2 (pointer-sized).
 * Returns -1 to stop the running operation, 0 to go on.
 */
typedef int(RAR_CALL* RARCallbackProc)(unsigned int msg, intptr_t userData, intptr_t p1, intptr_t p2);

/* Older per-purpose callbacks; accepted for completeness. */
typedef int(RAR_CALL* RARChangeVolProc)(char* arcName, int mode);
typedef int(RAR_CALL* RARProcessDataProc)(unsigned char* addr, int size);

typedef struct RAROpenArchiveData {
  char* ArcName;
  unsigned int OpenMode;
  unsigned int OpenResult;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
} RAROpenArchiveData;

typedef struct RAROpenArchiveDataEx {
  char* ArcName;
  rar_wchar* ArcNameW;
  unsigned int OpenMode;
  unsigned int OpenResult;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
  unsigned int Flags;
  unsigned int Reserved[32];
} RAROpenArchiveDataEx;

typedef struct RARHeaderData {
  char ArcName[260];
  char FileName[260];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int UnpSize;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime;
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
} RARHeaderData;

typedef struct RARHeaderDataEx {
  char ArcName[1024];
  rar_wchar ArcNameW[1024];
  char FileName[1024];
  rar_wchar FileNameW[1024];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime;
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
  unsigned int Reserved[1024];
} RARHeaderDataEx;

/* Entry-point signatures, shared by the engine's definitions and the component's pointers. */
typedef void*(RAR_CALL* RAROpenArchiveFn)(RAROpenArchiveData* data);
typedef void*(RAR_CALL* RAROpenArchiveExFn)(RAROpenArchiveDataEx* data);
typedef int(RAR_CALL* RARCloseArchiveFn)(void* handle);
typedef int(RAR_CALL* RARReadHeaderFn)(void* handle, RARHeaderData* header);
typedef int(RAR_CALL* RARReadHeaderExFn)(void* handle, RARHeaderDataEx* header);
typedef int(RAR_CALL* RARProcessFileFn)(void* handle, int operation, char* destPath, char* destName);
typedef void(RAR_CALL* RARSetCallbackFn)(void* handle, RARCallbackProc callback, intptr_t userData);
typedef void(RAR_CALL* RARSetChangeVolProcFn)(void* handle, RARChangeVolProc proc);
typedef void(RAR_CALL* RARSetProcessDataProcFn)(void* handle, RARProcessDataProc proc);
typedef void(RAR_CALL* RARSetPasswordFn)(void* handle, char* password);
typedef int(RAR_CALL* RARGetDllVersionFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VELLUMOX_RAR_INTERFACE_H */
