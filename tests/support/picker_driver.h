#pragma once

#include <QCheckBox>
#include <QList>
#include <QStringList>
#include <QWidget>

// The file type picker as a user sees it: its check boxes and what they say.
namespace quillow::test::picker {

// The picker's check boxes, in catalogue order; none without a picker.
inline QList<QCheckBox*> type_boxes(const QWidget* window)
{
    QList<QCheckBox*> boxes;
    if (window == nullptr)
        return boxes;
    for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
        if (box->objectName().startsWith(QLatin1String("file_type_")))
            boxes << box;
    }
    return boxes;
}

// The types whose boxes are checked, in catalogue order.
inline QStringList checked_types(const QWidget* window)
{
    QStringList types;
    for (const QCheckBox* box : type_boxes(window)) {
        if (box->isChecked())
            types << box->text();
    }
    return types;
}

} // namespace quillow::test::picker
