/*
 * Shows, under the job form's file field, the first reflections of the named file as the layout
 * chosen in the Format list reads them, with a message saying what is wrong. Typing in the field,
 * a new Format choice and a return to the form's window all restart one single-shot timer; when it
 * fires, update_now clears the table, sets its columns from the layout, finds the file from the
 * current directory, reads only its head and fills the rows. The message label carries a "problem"
 * property and turns red when something is wrong.
 */
#include "job/reflection_preview.h"

#include "reduction/layouts/layout_preview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>

namespace komavil {

namespace {

using reduction::FileHead;

QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

// Names the layouts as the Format list does, so the user finds them there.
QString entries_text(const QComboBox* format, const std::vector<int>& codes) {
    // Names at most three layouts; five codes give, say, "A", "B", "C" or another 2 of the Format
    // list. Each code is used as an index into the Format list.
    constexpr std::size_t named = 3;
    QStringList names;
    for (std::size_t i = 0; i < codes.size() && i < named; ++i)
        names << QStringLiteral("\"%1\"").arg(format->itemText(codes[i]));
    // Joined by the list, not by searching the text: the names hold commas of their own.
    if (codes.size() > named)
        return names.join(QStringLiteral(", ")) +
               QStringLiteral(" or another %1 of the Format list").arg(codes.size() - named);
    // Only called with a non-empty list, since takeLast needs an entry: {a} gives "a", {a, b}
    // gives "a" or "b".
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

ReflectionPreview::ReflectionPreview(QLineEdit* file, QComboBox* format, QLabel* message,
                                     QTableView* table, QObject* parent)
    : QObject(parent), file_(file), format_(format), message_(message), table_(table),
      model_(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("reflection_preview_updater"));
    // Each schedule() restarts the wait, so a burst of keystrokes closer together than delay_ms
    // leads to a single look.
    timer_.setSingleShot(true);
    timer_.setInterval(delay_ms);
    connect(&timer_, &QTimer::timeout, this, &ReflectionPreview::update_now);
    connect(file_, &QLineEdit::textChanged, this, &ReflectionPreview::schedule);
    connect(format_, &QComboBox::currentIndexChanged, this, &ReflectionPreview::schedule);

    table_->setModel(model_);
    // A fixed-pitch font lines the digits up in columns; the headers keep the form's own font.
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table_->horizontalHeader()->setFont(file_->font());
    table_->verticalHeader()->setFont(file_->font());
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setMinimumSectionSize(1);
    // Rows keep a fixed height of the font height plus 4, so the fixed table height set in
    // update_now fits exactly shown_rows rows.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setToolTip(tr("The first reflections of the file as the chosen format reads "
                          "them; at the left, their line numbers in the file"));
    message_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Filters the whole application, because the window's WindowActivate event is otherwise never
    // delivered to this object.
    qApp->installEventFilter(this);
    // One look straight away, so the table has its headers and height before the first edit.
    update_now();
}

bool ReflectionPreview::eventFilter(QObject* watched, QEvent* event) {
    // Back in the form's window after a file dialog (which may have changed the current
    // directory) or another program (which may have written the file): look again.
    if (event->type() == QEvent::WindowActivate && watched == file_->window())
        schedule();
    // Returning false lets every event go on to its target.
    return false;
}

void ReflectionPreview::schedule() {
    timer_.start();
}

void ReflectionPreview::show_message(const QString& text, bool problem) {
    message_->setText(text);
    message_->setProperty("problem", problem);
    // Starting from the parent's palette means a message that was red returns to normal colours
    // once it is no longer a problem.
    QPalette palette =
        message_->parentWidget() ? message_->parentWidget()->palette() : message_->palette();
    if (problem)
        palette.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    message_->setPalette(palette);
}

void ReflectionPreview::update_now() {
    // Stopping the timer keeps a look that is still pending from repeating this one.
    timer_.stop();
    model_->clear();
    // Null when the current index gives no layout, which is reported below as no format chosen.
    const reduction::Layout* layout = reduction::layout_for(format_->currentIndex());

    QStringList columns;
    reduction::LayoutPreview preview;
    if (layout) {
        // The column names come with any preview, even of no text.
        preview = reduction::preview_layout({}, *layout, 0);
        for (const std::string& c : preview.columns)
            columns << qstr(c);
    }
    // With no layout the table still gets one blank-headed column.
    model_->setHorizontalHeaderLabels(columns.isEmpty() ? QStringList{QString()} : columns);
    // Header, shown_rows rows and both frame edges, so the table's size does not change with the
    // number of rows found.
    table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() +
                           shown_rows * table_->verticalHeader()->defaultSectionSize() +
                           2 * table_->frameWidth());

    // File names end before their trailing blanks, as komavil takes them.
    QString name = file_->text();
    // Only trailing spaces are cut; leading ones stay part of the name.
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // With no name the message is blank and not a problem, and the cleared table shows only its
    // headers.
    if (name.isEmpty()) {
        show_message({}, false);
        return;
    }
    if (!layout) {
        show_message(tr("No format is chosen in the list."), true);
        return;
    }

    // A relative name depends on the current directory at this moment, which is why a return to
    // the window looks again.
    const QString path = QDir::current().absoluteFilePath(name);
    const FileHead head =
        reduction::read_file_head(QFile::encodeName(path).toStdString(), head_lines, head_bytes);
    switch (head.status) {
    case FileHead::Status::missing:
        show_message(tr("The file \"%1\" is missing (looked for in %2).")
                         .arg(name, QDir::toNativeSeparators(QFileInfo(path).absolutePath())),
                     true);
        return;
    case FileHead::Status::not_a_file:
        show_message(tr("\"%1\" is not a file.").arg(name), true);
        return;
    case FileHead::Status::unreadable:
        show_message(tr("The file \"%1\" cannot be read.").arg(name), true);
        return;
    case FileHead::Status::ok:
        break;
    }

    // A NUL byte is in no text file: a picture or a program would read as rows of nonsense.
    if (head.text.find('\0') != std::string::npos) {
        show_message(tr("\"%1\" is not a text file.").arg(name), true);
        return;
    }
    preview = reduction::preview_layout(head.text, *layout, shown_rows);
    for (const reduction::PreviewRow& row : preview.rows) {
        QList<QStandardItem*> items;
        for (const std::string& cell : row.cells) {
            auto* item = new QStandardItem(qstr(cell));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            items << item;
        }
        model_->appendRow(items);
        // The row's header is its line number in the file, not its position in the table.
        model_->setVerticalHeaderItem(model_->rowCount() - 1,
                                      new QStandardItem(QString::number(row.line)));
    }

    QStringList text;
    const int rejected = static_cast<int>(preview.rejected.size());
    if (rejected > 0) {
        const reduction::RejectedLine& first = preview.rejected.front();
        QString line =
            tr("Line %1 does not read in this layout: %2.").arg(first.line).arg(qstr(first.reason));
        // Counts the lines read plus the ending line when one was met: 3 lines read and all 3
        // rejected gives "None of the first 3 lines reads."; 2 rejected of 4 gives "2 of the first
        // 4 lines do not read."
        const int looked_at = preview.lines_read + (preview.end_line > 0 ? 1 : 0);
        if (rejected == looked_at && rejected > 1)
            line += tr(" None of the first %1 lines reads.").arg(looked_at);
        else if (rejected > 1)
            line += tr(" %1 of the first %2 lines do not read.").arg(rejected).arg(looked_at);
        text << line;
    } else if (preview.rows.empty() && preview.end_line > 0) {
        text << tr("Line %1 ends the data (h = k = l = 0) before any reflection.")
                    .arg(preview.end_line);
    } else if (preview.rows.empty()) {
        text << tr("The file holds no reflections.");
    } else if (head.whole_file && preview.reflections <= shown_rows) {
        text << (preview.reflections == 1
                     ? tr("The file's one reflection, as this layout reads it:")
                     : tr("All %1 reflections of the file, as this layout reads them:")
                           .arg(preview.reflections));
    } else {
        // Only the head of the file is read: it may hold fewer rows than the table has.
        const auto rows = static_cast<int>(preview.rows.size());
        text << (rows == 1 ? tr("The first reflection, as this layout reads it:")
                           : tr("The first %1 reflections, as this layout reads them:").arg(rows));
    }
    // Added below whichever of the messages above was chosen.
    if (!preview.better.empty())
        text << tr("The lines read better as %1.").arg(entries_text(format_, preview.better));
    // A preview that shows rows, rejects no line and finds no better layout is the only case shown
    // plainly.
    show_message(text.join(QLatin1Char('\n')),
                 rejected > 0 || preview.rows.empty() || !preview.better.empty());
}

} // namespace komavil
