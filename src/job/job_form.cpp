#include "job/job_form.h"

#include "job/identifiers.h"
#include "job/reflection_preview.h"
#include "support/string_utilities.h"
#include "ui_job_form.h"

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace komavil {

namespace {

#define KOMAVIL_CONTROL(name)                                                                      \
    std::pair<int, const char*> {                                                                  \
        name, #name                                                                                \
    }
constexpr std::array form_controls{
    KOMAVIL_CONTROL(IDF_LABEL1),  KOMAVIL_CONTROL(ID_TITLE),     KOMAVIL_CONTROL(IDF_GROUP4),
    KOMAVIL_CONTROL(ID_CodeFile), KOMAVIL_CONTROL(IDF_LABEL3),   KOMAVIL_CONTROL(ID_CELL),
    KOMAVIL_CONTROL(IDF_LABEL4),  KOMAVIL_CONTROL(ID_Space),     KOMAVIL_CONTROL(IDF_GROUP2),
    KOMAVIL_CONTROL(IDF_LABEL5),  KOMAVIL_CONTROL(ID_RefFile),   KOMAVIL_CONTROL(ID_Browse),
    KOMAVIL_CONTROL(IDF_LABEL6),  KOMAVIL_CONTROL(ID_HKLFormat), KOMAVIL_CONTROL(IDF_LABEL7),
    KOMAVIL_CONTROL(ID_WAVE),     KOMAVIL_CONTROL(ID_Friedel),   KOMAVIL_CONTROL(IDF_LABEL8),
    KOMAVIL_CONTROL(ID_TRANSF),   KOMAVIL_CONTROL(IDF_LABEL9),   KOMAVIL_CONTROL(ID_KV),
    KOMAVIL_CONTROL(ID_KDOM),     KOMAVIL_CONTROL(IDF_GROUP3),   KOMAVIL_CONTROL(ID_Powder),
    KOMAVIL_CONTROL(ID_TWin),     KOMAVIL_CONTROL(ID_L1),        KOMAVIL_CONTROL(ID_TWINnam),
    KOMAVIL_CONTROL(IDF_GROUP5),  KOMAVIL_CONTROL(ID_L3),        KOMAVIL_CONTROL(ID_TWINtyp),
    KOMAVIL_CONTROL(ID_L4),       KOMAVIL_CONTROL(ID_TWINspg),   KOMAVIL_CONTROL(ID_L2),
    KOMAVIL_CONTROL(ID_TWINmac),  KOMAVIL_CONTROL(ID_L5),        KOMAVIL_CONTROL(IDF_GROUP7),
    KOMAVIL_CONTROL(ID_TWINnmat), KOMAVIL_CONTROL(ID_TWINmat),   KOMAVIL_CONTROL(ID_L6),
    KOMAVIL_CONTROL(ID_L7),       KOMAVIL_CONTROL(ID_TWINubm),   KOMAVIL_CONTROL(ID_TWINtrf),
    KOMAVIL_CONTROL(IDF_LABEL17), KOMAVIL_CONTROL(ID_Scale),
};
#undef KOMAVIL_CONTROL

const char* control_name(int id) {
    for (const auto& [value, name] : form_controls)
        if (value == id)
            return name;
    return nullptr;
}

QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

// The grid's cells take any length, like the other numeric fields: a cut text would be
// another matrix than the one typed.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The grid's background is the form's, so the room below the last domain reads as no
    // row at all; each domain's cell is drawn on the field colour of a text field.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool enabled = option.state & QStyle::State_Enabled;
        painter->fillRect(
            option.rect,
            option.palette.brush(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base));
        QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    // Tab in a cell being edited keeps what was typed and leaves the grid like Tab anywhere
    // else in the form. Left to the view, it would open the next cell and wrap from the last
    // row to the first, so the fields after the grid could never be reached by keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(watched);
        if (editor && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool backward =
                key->key() == Qt::Key_Backtab ||
                (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
            if ((key->key() == Qt::Key_Tab || backward) &&
                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                auto* view = qobject_cast<QAbstractItemView*>(parent());
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                // The view has the focus again; the key moves it on along the form's order.
                if (view) {
                    QKeyEvent move(QEvent::KeyPress, backward ? Qt::Key_Backtab : Qt::Key_Tab,
                                   backward ? Qt::ShiftModifier : Qt::NoModifier);
                    QCoreApplication::sendEvent(view, &move);
                }
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }
};

// Lets the wheel scroll the form past a list or spin the user has not clicked into, instead
// of silently changing its value on the way.
class WheelOnlyWhenFocused : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !w || w->hasFocus())
            return false;
        event->ignore(); // goes on to the scroll area
        return true;
    }
};

// Averaging over K-domains needs a propagation vector: the box can be ticked only while the
// K-vector field holds one (three numbers, as Save reads them), and its tip says why not.
void k_domains_follow(const QLineEdit* kv, QWidget* kdom) {
    std::array<float, 3> vet{};
    std::array<int, 3> ivet{};
    StringErrorState errors;
    const bool vector = getnum(kv->text().toStdString(), vet, ivet, errors) == 3;
    kdom->setEnabled(vector);
    kdom->setToolTip(vector ? QStringLiteral("Average the intensities over the K-domains of the "
                                             "propagation vector")
                            : QStringLiteral("Needs a K-vector: type the three numbers of the "
                                             "propagation vector first"));
}

// The label a grid row carries from the resource: the first five rows are numbered.
QString resource_row_label(int row) {
    return row <= 5 ? QStringLiteral("Domain %1").arg(row) : QString();
}

constexpr Qt::ItemFlags cell_flags(int state) {
    switch (state) {
    case Disabled:
        return Qt::ItemIsSelectable;
    case DialogReadOnly:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    default:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    }
}

// Whether the grid has the cell at column and row (counted from 1); the grids have one column.
bool has_cell(const QTableWidget* g, int column, int row) {
    return g && column == 1 && row >= 1 && row <= g->rowCount();
}

// The item of a grid row's one cell, made when the row has none yet.
QTableWidgetItem* cell_item(QTableWidget* g, int row) {
    QTableWidgetItem* item = g->item(row - 1, 0);
    if (!item) {
        item = new QTableWidgetItem;
        g->setItem(row - 1, 0, item);
    }
    return item;
}

} // namespace

int form_control_id(const QString& object_name) {
    for (const auto& [value, name] : form_controls)
        if (object_name == QLatin1String(name))
            return value;
    return 0;
}

QWidget* JobForm::create_widget() {
    auto* w = new QWidget;
    Ui::JobFormUi ui;
    ui.setupUi(w);

    // Numbers are laid out in fixed-width fields; a fixed-pitch font keeps their columns.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QWidget* numeric :
         {static_cast<QWidget*>(ui.ID_CELL), static_cast<QWidget*>(ui.ID_TRANSF),
          static_cast<QWidget*>(ui.ID_KV), static_cast<QWidget*>(ui.ID_TWINubm),
          static_cast<QWidget*>(ui.ID_TWINtrf), static_cast<QWidget*>(ui.ID_TWINmat)})
        numeric->setFont(fixed);

    auto* wheel_filter = new WheelOnlyWhenFocused(w);
    for (QWidget* turned :
         {static_cast<QWidget*>(ui.ID_HKLFormat), static_cast<QWidget*>(ui.ID_TWINtyp),
          static_cast<QWidget*>(ui.ID_TWINnmat)}) {
        turned->setFocusPolicy(Qt::StrongFocus);
        turned->installEventFilter(wheel_filter);
    }

    QTableWidget* grid = ui.ID_TWINmat;
    grid->setItemDelegate(new CellDelegate(grid));
    grid->viewport()->setBackgroundRole(QPalette::Window);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setMinimumWidth(
        grid->fontMetrics().horizontalAdvance(QStringLiteral("Domain 24")) + 16);
    // The headings keep the form's font: marked as set, it is not replaced by the grid's.
    QFont heading = w->font();
    heading.setResolveMask(QFont::AllPropertiesResolved);
    grid->horizontalHeader()->setFont(heading);
    grid->verticalHeader()->setFont(heading);
    for (int r = 0; r < grid->rowCount(); ++r)
        grid->setItem(r, 0, new QTableWidgetItem);

    new ReflectionPreview(ui.ID_RefFile, ui.ID_HKLFormat, ui.reflection_preview_message,
                          ui.reflection_preview, w);
    QObject::connect(ui.ID_KV, &QLineEdit::textChanged, ui.ID_KDOM,
                     [kv = ui.ID_KV, kdom = ui.ID_KDOM] { k_domains_follow(kv, kdom); });
    k_domains_follow(ui.ID_KV, ui.ID_KDOM);

    // Three domains show at once, as the resource has it; more scroll. Left to the layout, the
    // grid would take the height the fields below it need.
    grid->setFixedHeight(grid->horizontalHeader()->sizeHint().height() +
                         3 * grid->verticalHeader()->defaultSectionSize() + 2 * grid->frameWidth() +
                         2);

    // Closer rows than the style's own, so the whole form fits a 1600 by 1000 screen.
    for (QLayout* layout : w->findChildren<QLayout*>()) {
        if (layout->spacing() < 0 || layout->spacing() > 4)
            layout->setSpacing(4);
        const QMargins m = layout->contentsMargins();
        layout->setContentsMargins(m.left(), std::min(m.top(), 4), m.right(),
                                   std::min(m.bottom(), 4));
    }
    if (auto* grid_layout = qobject_cast<QGridLayout*>(w->layout()))
        grid_layout->setVerticalSpacing(4);
    return w;
}

JobForm::JobForm(QWidget* root) : root_(root) {}

void JobForm::commit_pending_edits() {
    if (auto* spin = qobject_cast<QSpinBox*>(control(ID_TWINnmat)))
        spin->interpretText();
    if (QTableWidget* g = grid(ID_TWINmat)) {
        // Closed as well, so a later population is not overwritten by a stale editor.
        if (QWidget* editor = g->indexWidget(g->currentIndex())) {
            emit g->itemDelegate()->commitData(editor);
            emit g->itemDelegate()->closeEditor(editor);
        }
    }
}

QWidget* JobForm::control(int id) const {
    const char* name = control_name(id);
    return name ? root_->findChild<QWidget*>(QLatin1String(name)) : nullptr;
}

int JobForm::id_of(const QWidget* w) const {
    for (; w && w != root_; w = w->parentWidget()) {
        if (const int id = form_control_id(w->objectName()); id != 0)
            return id;
    }
    return 0;
}

void JobForm::put_string(int id, const std::string& text) {
    if (auto* line = qobject_cast<QLineEdit*>(control(id))) {
        const QSignalBlocker block(line);
        line->setText(qstr(text));
        line->setCursorPosition(0); // show the start of a long text
        if (id == ID_KV)
            k_domains_follow(line, control(ID_KDOM));
    }
    if (id == ID_RefFile)
        preview_changed();
}

std::string JobForm::get_string(int id) const {
    if (auto* line = qobject_cast<QLineEdit*>(control(id)))
        return line->text().toStdString();
    return {};
}

void JobForm::put_real_text(int id, const std::string& formatted) {
    put_string(id, formatted);
}

std::optional<float> JobForm::get_real(int id) const {
    const QString text = QString::fromStdString(get_string(id)).trimmed();
    // A comma is never a thousands separator here: "1,540" is no number rather than 1540.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = plain.toDouble(text, &ok);
    // nan and inf read as numbers but could not be written back as one.
    if (!ok || !std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(value);
}

void JobForm::put_integer(int id, int value) {
    if (auto* spin = qobject_cast<QSpinBox*>(control(id))) {
        const QSignalBlocker block(spin);
        spin->setValue(value);
    }
}

int JobForm::get_integer(int id) const {
    if (auto* spin = qobject_cast<QSpinBox*>(control(id)))
        return spin->value();
    return 0;
}

void JobForm::put_checkbox(int id, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(control(id))) {
        const QSignalBlocker block(box);
        box->setChecked(checked);
    }
}

bool JobForm::get_checkbox(int id) const {
    auto* box = qobject_cast<QCheckBox*>(control(id));
    return box && box->isChecked();
}

void JobForm::put_option(int id, int entry) {
    if (auto* list = qobject_cast<QComboBox*>(control(id))) {
        const QSignalBlocker block(list);
        list->setCurrentIndex(entry >= 1 && entry <= list->count() ? entry - 1 : -1);
    }
    if (id == ID_HKLFormat)
        preview_changed();
}

void JobForm::preview_changed() {
    // A put sends no change signal, so the preview is told here.
    if (auto* preview = root_->findChild<ReflectionPreview*>(QString(), Qt::FindDirectChildrenOnly))
        preview->schedule();
}

int JobForm::get_menu(int id) const {
    if (auto* list = qobject_cast<QComboBox*>(control(id)))
        return list->currentIndex() + 1;
    return 0;
}

void JobForm::field_state(int id, int state) {
    QWidget* w = control(id);
    if (!w)
        return;
    w->setEnabled(state != Disabled);
    // A greyed grid keeps no selected row: drawn dark, it would look like a choice still made.
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && state == Disabled) {
        view->clearSelection();
        view->setCurrentIndex({});
    }
}

bool JobForm::is_enabled(int id) const {
    QWidget* w = control(id);
    return w && w->isEnabled();
}

QTableWidget* JobForm::grid(int id) const {
    return qobject_cast<QTableWidget*>(control(id));
}

void JobForm::grid_rows(int id, int rows) {
    QTableWidget* g = grid(id);
    if (!g || rows < 0)
        return;
    const QSignalBlocker block(g);
    const int old_rows = g->rowCount();
    g->setRowCount(rows);
    for (int r = old_rows; r < rows; ++r) {
        g->setVerticalHeaderItem(r, new QTableWidgetItem(resource_row_label(r + 1)));
        g->setItem(r, 0, new QTableWidgetItem);
    }
}

int JobForm::grid_row_count(int id) const {
    QTableWidget* g = grid(id);
    return g ? g->rowCount() : 0;
}

void JobForm::grid_delete_rows(int id, int row, int count) {
    QTableWidget* g = grid(id);
    if (!g)
        return;
    const QSignalBlocker block(g);
    for (int i = 0; i < count && row >= 1 && row <= g->rowCount(); ++i)
        g->removeRow(row - 1);
}

void JobForm::grid_label_row(int id, int row, const std::string& label) {
    QTableWidget* g = grid(id);
    if (!has_cell(g, 1, row))
        return;
    g->setVerticalHeaderItem(row - 1, new QTableWidgetItem(qstr(label)));
    // A row without a label holds no domain (the grid keeps three rows however few domains
    // there are): it is not shown, rather than sit as an empty row under the last domain.
    g->setRowHidden(row - 1, qstr(label).trimmed().isEmpty());
}

std::string JobForm::grid_row_label(int id, int row) const {
    QTableWidget* g = grid(id);
    if (!has_cell(g, 1, row))
        return {};
    QTableWidgetItem* item = g->verticalHeaderItem(row - 1);
    return item ? item->text().toStdString() : std::string();
}

void JobForm::grid_state_cell(int id, int column, int row, int state) {
    QTableWidget* g = grid(id);
    if (!has_cell(g, column, row))
        return;
    const QSignalBlocker block(g);
    QTableWidgetItem* item = cell_item(g, row);
    item->setFlags(cell_flags(state));
}

int JobForm::grid_cell_state(int id, int column, int row) const {
    QTableWidget* g = grid(id);
    if (!has_cell(g, column, row))
        return Disabled;
    QTableWidgetItem* item = g->item(row - 1, 0);
    if (!item)
        return Enabled;
    const Qt::ItemFlags f = item->flags();
    if (!(f & Qt::ItemIsEnabled))
        return Disabled;
    return (f & Qt::ItemIsEditable) ? Enabled : DialogReadOnly;
}

void JobForm::grid_put_cell_string(int id, int column, int row, const std::string& text) {
    QTableWidget* g = grid(id);
    if (!has_cell(g, column, row))
        return;
    const QSignalBlocker block(g);
    QTableWidgetItem* item = cell_item(g, row);
    item->setText(qstr(text));
}

std::string JobForm::grid_get_cell_string(int id, int column, int row) const {
    QTableWidget* g = grid(id);
    if (!has_cell(g, column, row))
        return {};
    QTableWidgetItem* item = g->item(row - 1, 0);
    return item ? item->text().toStdString() : std::string();
}

} // namespace komavil
