// The output folder proposed for an archive: the archive's own path without a
// final ".rar" and without a ".part" volume number, as a folder.
//
// C:\dl\movie.part01.RAR -> C:\dl\movie\ ; /dl/movie.part01.RAR -> /dl/movie/
#pragma once

#include <QString>
#include <QStringView>

#include "PathStyle.hpp"

namespace vellumox {

// True when Text reads as a signed 32-bit integer that is 0 or more: optional
// leading blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x" (either case), and nothing after them.
bool readsAsNonNegativeInt32(QStringView Text);

// Everything up to and including the name's last delimiter; empty when none.
QString folderPartOf(QStringView FileName, const PathStyle& Style = NativePathStyle);

QString proposeOutputFolder(QStringView ArchiveName, const PathStyle& Style = NativePathStyle);

}  // namespace vellumox
