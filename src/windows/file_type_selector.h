#pragma once

#include <vector>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;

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

// The file type picker: a check box per catalogue type, on for the types of
// the list it was opened with. "Apply" reports the checked types in
// catalogue order, joined by ", ", then closes the picker; closing it by
// its frame reports nothing.
class FileTypeSelector final : public QWidget {
    Q_OBJECT
public:
    FileTypeSelector(QWidget* parent, const QString& current_types);

signals:
    void applied(const QString& types);

private:
    void update_selected_file_types();

    // Catalogue order; each box is its type's on/off state.
    QList<std::pair<QString, QPointer<QCheckBox>>> checkbox_vars;
};

} // namespace quillow
