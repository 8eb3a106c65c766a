// The symmetry check's findings: the verdict, the ranked space groups with a Use button each,
// the intensity statistics with the N(z) and L-test plots, and the twin-law candidates.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>
#include <array>

class QChartView;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;

namespace komavil {

class SymmetryWindow : public QWidget {
    Q_OBJECT
public:
    explicit SymmetryWindow(QWidget* main_window);

    // Shows the analysis of the reduction program's NAME.sym.json.
    void show_result(const QJsonObject& result);

    // A ranked space group as the result gives it.
    struct Candidate {
        QString name;
        // h_new = M h takes the analysed indices to the group's axes; identity when none.
        std::array<std::array<int, 3>, 3> reindex{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        bool reindexed = false;
        std::array<double, 6> cell{}; // the cell in the group's axes, when reindexed
    };
    Candidate candidate(int row) const;

    // The form is in other axes than those analysed: no Use applies any more.
    void setting_changed();

    QLabel* verdict() const { return verdict_; }
    QTableWidget* groups() const { return groups_; }
    QTableWidget* twin_laws() const { return twins_; }
    QLabel* statistics() const { return statistics_; }
    QChartView* nz_plot() const { return nz_; }
    QChartView* l_plot() const { return l_; }
    // Says "none" in place of an empty table of twin laws.
    QLabel* no_twin_laws() const { return no_twins_; }
    // Uses the group of the table's current row: the keyboard's way to a row's Use.
    QPushButton* use_button() const { return use_; }
    QPushButton* close_button() const { return close_; }

signals:
    // The Use button of the space group in `row` was pressed.
    void use_requested(int row);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void use_current();

    QJsonObject result_;
    QLabel* verdict_ = nullptr;
    QLabel* note_ = nullptr;
    QTableWidget* groups_ = nullptr;
    QLabel* statistics_ = nullptr;
    QTableWidget* twins_ = nullptr;
    QLabel* no_twins_ = nullptr;
    QChartView* nz_ = nullptr;
    QChartView* l_ = nullptr;
    QPushButton* use_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace komavil
