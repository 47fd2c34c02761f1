/*
 * An optional extension of the engine's exports: why a call failed, what was
 * refused or skipped by policy, and the facts about an entry that the classic
 * header record cannot hold.
 *
 * Callers look the functions up at run time and keep working without them.
 * Every record starts with its own size, set by the caller; the engine fills
 * what fits that size, so records may grow at their ends in later versions.
 * Texts are UTF-8 and always NUL-terminated (cut at a character boundary).
 * A password never appears in any text.
 */
#ifndef VELLUMOX_RAR_DETAILS_H
#define VELLUMOX_RAR_DETAILS_H

#include "vellumox/rar_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this extension reported by RARGetDetailsVersion. */
#define RAR_DETAILS_VERSION 1

/* Kinds of reason. */
#define RAR_REASON_NONE 0             /* nothing known beyond the code */
#define RAR_REASON_NOT_RAR 1          /* not a RAR archive: empty file, folder, other format */
#define RAR_REASON_TRUNCATED 2        /* the archive or one of its volumes ends early */
#define RAR_REASON_DAMAGED_HEADER 3   /* a header's checksum or layout is wrong */
#define RAR_REASON_VOLUME_MISSING 4   /* Volume: its number; Detail: the name looked for */
#define RAR_REASON_WRONG_VOLUME 5     /* a file offered for a volume is not part of this set; Detail: its name */
#define RAR_REASON_NOT_FIRST_VOLUME 6 /* opened at a later volume; Detail: the first volume's name */
#define RAR_REASON_OPEN_FAILED 7      /* the system could not open a file; SystemError set */
#define RAR_REASON_READ_FAILED 8      /* the system could not read a file; SystemError set */
#define RAR_REASON_CHECKSUM 9         /* decoded, but the checksum differs */
#define RAR_REASON_BAD_DATA 10        /* packed data that cannot be decoded */
#define RAR_REASON_WRONG_PASSWORD 11  /* the password check value or the checksum rejects the password */
#define RAR_REASON_PASSWORD_NEEDED 12 /* encrypted, and no password was given */
#define RAR_REASON_UNSUPPORTED 13     /* method, version or cipher this engine does not know; Text says which */
#define RAR_REASON_NO_MEMORY 14       /* the entry needs more memory than the engine may use */
#define RAR_REASON_DISK_FULL 15       /* no space left while writing */
#define RAR_REASON_PERMISSION 16      /* the system refused access */
#define RAR_REASON_NAME_TOO_LONG 17   /* a name or path longer than the system allows */
#define RAR_REASON_READ_ONLY 18       /* the destination is on a read-only file system */
#define RAR_REASON_WRITE_FAILED 19    /* another system error creating or writing */
#define RAR_REASON_IN_THE_WAY 20      /* a special file, or a folder where a file goes */
#define RAR_REASON_LINK_OUTSIDE 21    /* notice: a link whose target leaves the destination; Detail: the target */
#define RAR_REASON_UNSAFE_NAME 22     /* notice: a name that cannot be written below the destination */
#define RAR_REASON_STOPPED 23         /* the caller's callback answered -1 */
#define RAR_REASON_ENGINE_MISSING 24  /* component only: the engine library cannot be loaded or is incomplete */

/*
 * One failure or notice. Entry: the entry's name as stored (empty when the
 * failure is not an entry's). Text: one line a person can read, without the
 * entry's name ("disk full while writing: No space left on device").
 * Code: the interface code the call returned (0 for a notice).
 * SystemError: the system's error number, 0 when none. Volume: 1-based number
 * of the volume concerned, 0 when none.
 */
typedef struct RARReason {
  unsigned int Size;
  unsigned int Kind;
  int Code;
  int SystemError;
  unsigned int Volume;
  unsigned int Reserved;
  char Entry[2048];
  char Detail[2048];
  char Text[1024];
} RARReason;

/* Entry kinds. */
#define RAR_ENTRY_FILE 0
#define RAR_ENTRY_FOLDER 1
#define RAR_ENTRY_SYMLINK 2
#define RAR_ENTRY_JUNCTION 3
#define RAR_ENTRY_HARDLINK 4
#define RAR_ENTRY_FILECOPY 5

/* Hash kinds. */
#define RAR_HASH_NONE 0
#define RAR_HASH_CRC32 1
#define RAR_HASH_BLAKE2SP 2

/* Bits of TimeFlags. */
#define RAR_TIME_MTIME 0x01
#define RAR_TIME_CTIME 0x02
#define RAR_TIME_ATIME 0x04

/*
 * The facts about the header read last. DictionarySize: bytes, as the header
 * says (not capped; 0 for folders). Hash: the BLAKE2sp digest (32 bytes) or
 * the CRC32 in the first 4 bytes, little-endian; for a split entry the part's.
 * Times: seconds since 1970-01-01 UTC with nanoseconds, any year the header
 * can hold. Volume: 1-based number of the volume holding this header.
 * Format: 4 (RAR 1.5-4.x) or 5. LinkTarget: as stored, '/' separated.
 * OutputName: the relative path the engine writes for this entry when asked
 * to extract it below a folder ('/' separated), empty when it refuses the name.
 */
typedef struct RAREntryDetails {
  unsigned int Size;
  unsigned int Kind;
  unsigned long long DictionarySize;
  unsigned int HashKind;
  unsigned char Hash[32];
  unsigned int TimeFlags;
  long long MTime, CTime, ATime;
  unsigned int MTimeNs, CTimeNs, ATimeNs;
  unsigned int Volume;
  unsigned int Format;
  char LinkTarget[4096];
  char OutputName[4096];
} RAREntryDetails;

/*
 * RARGetLastReason: the reason for the last failing call on the handle.
 * 0 = filled; ERAR_END_ARCHIVE when the last call on it did not fail;
 * ERAR_SMALL_BUF when Size is smaller than version 1's record.
 * With a null handle: the last failure on this thread of a call that left
 * no handle behind (a failed open, or RARCloseArchive).
 *
 * RARGetOpenReason: why the last RAROpenArchiveEx on this thread with this
 * very record failed. ERAR_END_ARCHIVE when it did not fail or nothing is known.
 *
 * RARGetNotice: the entries refused or skipped by policy since the handle
 * was opened (LINK_OUTSIDE, UNSAFE_NAME ...), in order, counted from 0;
 * ERAR_END_ARCHIVE past the last.
 *
 * RARGetEntryDetails: the facts about the header that RARReadHeaderEx read
 * last on the handle; ERAR_END_ARCHIVE when no header has been read.
 */
typedef int(RAR_CALL* RARGetLastReasonFn)(void* handle, RARReason* reason);
typedef int(RAR_CALL* RARGetOpenReasonFn)(RAROpenArchiveDataEx* data, RARReason* reason);
typedef int(RAR_CALL* RARGetNoticeFn)(void* handle, unsigned int index, RARReason* reason);
typedef int(RAR_CALL* RARGetEntryDetailsFn)(void* handle, RAREntryDetails* details);
typedef int(RAR_CALL* RARGetDetailsVersionFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VELLUMOX_RAR_DETAILS_H */
