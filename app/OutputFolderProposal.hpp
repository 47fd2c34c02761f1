// The output folder proposed for an archive: the archive's own path without a
// final ".rar" and without a ".part" volume number, as a folder.
//
// C:\dl\movie.part01.RAR -> C:\dl\movie\ ; /dl/movie.part01.RAR -> /dl/movie/
#pragma once

#include <functional>

#include <QString>
#include <QStringView>

#include "PathStyle.hpp"

namespace vellumox {

// True when text reads as a signed 32-bit integer that is 0 or more: optional
// leading blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x" (either case), and nothing after them.
bool readsAsNonNegativeInt32(QStringView text);

// Everything up to and including the name's last delimiter; empty when none.
QString folderPartOf(QStringView fileName, const PathStyle& style = NativePathStyle);

// True when something other than a folder has that name, so no folder can be made there.
using IsTaken = std::function<bool(const QString& path)>;
bool isTakenByNonFolder(const QString& path);

// Never the archive itself nor another file: where the name holds no ".rar"
// or volume number to cut, the last extension goes (comic.cbr -> comic\,
// photos.part1.exe -> photos\); a name still taken gets the first free
// number ("movie (2)").
QString proposeOutputFolder(QStringView archiveName, const IsTaken& isTaken = isTakenByNonFolder,
                            const PathStyle& style = NativePathStyle);

}  // namespace vellumox
