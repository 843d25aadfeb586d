#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace quillow {

struct FileTypeCategory {
    QString name;
    QStringList types;
};

// The picker's fixed catalogue: 5 categories, 30 lower-case extensions
// without their dot, each in one category, in the order shown.
std::vector<FileTypeCategory> all_file_types();

// The file type list rule, as the sorting run reads it: split at ",", trim
// each piece, drop the empty ones, lower-case. Duplicates and unknown types
// are kept.
QStringList read_file_type_list(const QString& text);

} // namespace quillow
