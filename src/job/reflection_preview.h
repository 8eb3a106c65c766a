// The preview under the reflection file field: the first reflections of the file as the
// chosen layout reads them, with what is wrong. It is no part of the job: it never sends a
// field change, takes no focus and is not harvested.
#pragma once

#include <QObject>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace komavil {

class ReflectionPreview : public QObject {
    Q_OBJECT

public:
    // Rows of reflections shown, and what is read of the file to find them.
    static constexpr int shown_rows = 5;
    static constexpr int head_lines = 50;
    static constexpr int head_bytes = 64 * 1024;
    // The pause after the last key or choice before the file is looked at.
    static constexpr int delay_ms = 300;

    ReflectionPreview(QLineEdit* file, QComboBox* format, QLabel* message, QTableView* table,
                      QObject* parent);

    // Looks at the file again once the field and the list have been left alone for a moment.
    void schedule();
    // Looks at the file now, with the field's name taken from the current directory.
    void update_now();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_message(const QString& text, bool problem);

    QLineEdit* file_;
    QComboBox* format_;
    QLabel* message_;
    QTableView* table_;
    QStandardItemModel* model_;
    QTimer timer_;
};

} // namespace komavil
