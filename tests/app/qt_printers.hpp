// Readable QString values in test failure messages.
#pragma once

#include <ostream>

#include <QString>

inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

#include <QUrl>

inline void PrintTo(const QUrl& Url, std::ostream* Out) { *Out << '<' << Url.toString().toStdString() << '>'; }
