// Print: the job file as stored, portrait, 85 fixed-pitch characters across the page.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"
#include "shell/viewer/text_printer.h"
#include "temporary_current_dir.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace komavil;
using komavil::testing::RecordingMessages;
using komavil::testing::TemporaryCurrentDir;

namespace {

// Prints to a PDF file in place of asking a person; records what it was given.
class PdfSetup : public PrintSetup {
public:
    // confirm_ is what choose() returns: false makes the print dialog count as declined, so
    // nothing may be printed (the cancel test relies on this).
    explicit PdfSetup(QString pdf, bool confirm = true) : pdf_(std::move(pdf)), confirm_(confirm) {}
    // choose() first records the orientation and document name exactly as the services set them,
    // before changing anything. It then sends the output to the PDF file instead of a printer and
    // counts the call.
    bool choose(QPrinter& printer, QWidget*) override {
        // Read before any setting below, so the test sees the orientation the services proposed,
        // not one this class chose.
        orientation = printer.pageLayout().orientation();
        doc_name = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf_);
        // asked lets a test prove that the dialog was never reached, as the unreadable-file test
        // does by expecting 0.
        ++asked;
        // The margins are applied after the output is redirected, as a person would change them in
        // the dialog. They are equal on all four sides; a negative value leaves the services' own
        // margins untouched.
        if (dialog_margins_mm >= 0)
            printer.setPageMargins(QMarginsF(dialog_margins_mm, dialog_margins_mm,
                                             dialog_margins_mm, dialog_margins_mm),
                                   QPageLayout::Millimeter);
        // Returning true lets printing go on into pdf_.
        return confirm_;
    }
    // Margins set in the dialog, in millimetres; negative: left as they were.
    qreal dialog_margins_mm = -1;
    // Starts as Landscape, so a Portrait reading proves that choose() ran and received a portrait
    // printer; if choose() never ran, the compare fails.
    QPageLayout::Orientation orientation = QPageLayout::Landscape;
    QString doc_name;
    // Number of times choose() was called.
    int asked = 0;

private:
    // Path the PDF is written to; it is absolute in the tests, so it does not depend on the
    // current folder.
    QString pdf_;
    bool confirm_;
};

// Runs pdftotext with "-" as its output, so the text arrives on standard output. The default
// "-layout" keeps the spacing of columns, and "-bbox" gives each word with its box in points.
QString pdf_text(const QString& pdf, const QStringList& options = {"-layout"}) {
    QProcess process;
    process.start("pdftotext", options + QStringList{pdf, "-"});
    // Gives up after 30 s; an empty result then fails every later check. waitForFinished also
    // returns false when the program could not start.
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Each test prints through the desktop services or print_plain_text into a PDF, then reads the PDF
// back with pdftotext to check what landed on the page.
class TestPrint : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TemporaryCurrentDir> dir_;

private slots:
    // Every test here reads its PDF back with pdftotext, so without it the whole class is skipped.
    void initTestCase() {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
    }
    void init() {
        // A fresh temporary folder is made current for each test; relative names such as "job.pdf"
        // and dir_->filePath() then name the same file.
        dir_ = std::make_unique<TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    void prints_the_job_file_as_stored_in_portrait() {
        // KOMAVIL_EXAMPLES_DIR comes from the build. The job is copied under its bare name, so the
        // document name checked below is "twinned.kvl".
        const QString job = QStringLiteral(KOMAVIL_EXAMPLES_DIR) + "/twinned.kvl";
        QVERIFY(QFile::copy(job, "twinned.kvl"));
        RecordingMessages messages;
        auto setup = std::make_unique<PdfSetup>(dir_->filePath("job.pdf"));
        // A reference is taken before ownership moves into parts; the services keep the object
        // alive for the checks below.
        PdfSetup& recorded = *setup;
        DesktopParts parts;
        parts.print_setup = std::move(setup);
        // nullptr: no parent window for the dialogs.
        auto services = make_desktop_services(nullptr, messages, std::move(parts));

        services->print_text_file("twinned.kvl");
        QVERIFY(messages.errors.empty());
        // The orientation that the services handed to the dialog, as recorded by choose().
        QCOMPARE(recorded.orientation, QPageLayout::Portrait);
        QCOMPARE(recorded.doc_name, QStringLiteral("twinned.kvl"));

        // The relative name is the same file as dir_->filePath("job.pdf"), since the temporary
        // folder is current.
        const QString printed = pdf_text("job.pdf");
        // Lines printed as they are stored; long ones carry on over the next line.
        for (const char* line : {"TITLE Twinned sample test", "INPFIL twinned.hkl", "SPGR P 3 2 1",
                                 "TWIN_nam Merohedral twin", "TWIN_mac FourCircle", "TWIN_end"})
            QVERIFY2(printed.contains(QLatin1String(line)), line);
        // " +" allows any run of blanks between the fields, so this checks the stored figures and
        // their order, not the exact spacing that pdftotext rebuilds.
        QVERIFY(printed.contains(QRegularExpression(
            "CELL +8\\.654300 +8\\.654300 +12\\.345600 +90\\.0000 +90\\.0000 +120\\.0000")));
    }

    // Columns: the margin typed into the dialog (-1: not touched) and the least margin expected on
    // the page. 3 mm is below the 15 mm floor and must still give 15; 25 mm is above it and is
    // kept.
    void margins_are_at_least_15_mm_data() {
        QTest::addColumn<qreal>("dialog");
        QTest::addColumn<qreal>("least");
        QTest::newRow("as proposed") << qreal(-1) << qreal(15);
        QTest::newRow("narrowed in the dialog") << qreal(3) << qreal(15);
        QTest::newRow("widened in the dialog") << qreal(25) << qreal(25);
    }
    // No printed word comes nearer than 15 mm to the left or top edge of the page.
    void margins_are_at_least_15_mm() {
        QFETCH(qreal, dialog);
        QFETCH(qreal, least);
        // A two-line job is enough to give several words near the top-left corner.
        QFile job("job.kvl");
        QVERIFY(job.open(QIODevice::WriteOnly));
        job.write("TITLE margins\nHKL_T    1\n");
        job.close();
        RecordingMessages messages;
        auto setup = std::make_unique<PdfSetup>(dir_->filePath("margins.pdf"));
        setup->dialog_margins_mm = dialog;
        DesktopParts parts;
        parts.print_setup = std::move(setup);
        make_desktop_services(nullptr, messages, std::move(parts))->print_text_file("job.kvl");
        QVERIFY(messages.errors.empty());
        // "-bbox" output lists each word with xMin, yMin, xMax and yMax attributes in points,
        // measured from the top-left corner.
        const QString boxes = pdf_text(dir_->filePath("margins.pdf"), {"-bbox"});
        // Captures the left and top coordinates of every word box.
        const QRegularExpression word("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"");
        // Millimetres to points at 72 points per inch and 25.4 mm per inch: 15 mm becomes about
        // 42.52 pt, and 25 mm about 70.87 pt.
        const double least_pt = least * 72 / 25.4;
        int words = 0;
        for (const auto& match : word.globalMatch(boxes)) {
            ++words;
            // 1 pt of tolerance on the left. The top check below allows 4 pt, because a word box's
            // top is measured by pdftotext and not set by the printer margin alone.
            QVERIFY2(match.captured(1).toDouble() >= least_pt - 1, qPrintable(match.captured(0)));
            QVERIFY2(match.captured(2).toDouble() >= least_pt - 4, qPrintable(match.captured(0)));
        }
        // "TITLE margins" and "HKL_T 1" give four words. Requiring at least three keeps an empty
        // or unreadable PDF from passing the loop with no checks made.
        QVERIFY(words >= 3);
    }

    // Calls print_plain_text directly, with its own printer and no dialog, to measure the page's
    // character width.
    void eighty_five_characters_fill_the_printable_width() {
        // HighResolution, so the layout is computed at printer resolution and not at screen
        // resolution.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir_->filePath("columns.pdf"));
        // One line of exactly 85 characters, and one of 100 (85 "a" and 15 "b") that must break
        // after the 85th character.
        const QString full = QString(85, 'x');
        const QString longer = QString(85, 'a') + QString(15, 'b');
        QVERIFY(print_plain_text(printer, full + "\n" + longer + "\n"));

        // The words' boxes, in points: the 85-character word spans the printable width.
        const QString boxes = pdf_text(dir_->filePath("columns.pdf"), {"-bbox"});
        // Captures each word's left and right edges and its text; the width is xMax minus xMin.
        const QRegularExpression word("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" "
                                      "yMax=\"[0-9.]+\">(\\w+)</word>");
        // Keyed by the word's text; the three words here are all different, so none overwrites
        // another.
        QMap<QString, double> widths;
        for (const auto& match : word.globalMatch(boxes))
            widths[match.captured(3)] = match.captured(2).toDouble() - match.captured(1).toDouble();
        // paintRect in points is the area inside the margins that the 85 characters must fill.
        const double printable = printer.pageLayout().paintRect(QPageLayout::Point).width();
        QVERIFY(widths.contains(full));
        // Within 3 %: for a printable width of about 523 pt, the 85-character word must measure
        // between about 507 and 539 pt.
        QVERIFY2(qAbs(widths[full] - printable) < printable * 0.03,
                 qPrintable(QString("%1 of %2 points").arg(widths[full]).arg(printable)));
        // A longer line goes on, unclipped, on the next line.
        QVERIFY(widths.contains(QString(85, 'a')));
        // The 15 "b" characters appear as a word of their own, so the long line was carried onto a
        // second line and not clipped.
        QVERIFY(widths.contains(QString(15, 'b')));
    }

    // The PdfSetup here is built with confirm false, so its choose() reports the dialog as
    // cancelled.
    void a_cancelled_dialog_prints_nothing_and_says_nothing() {
        QFile file("abc.kvl");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("TITLE x\n");
        file.close();
        RecordingMessages messages;
        DesktopParts parts;
        parts.print_setup = std::make_unique<PdfSetup>(dir_->filePath("none.pdf"), false);
        auto services = make_desktop_services(nullptr, messages, std::move(parts));
        services->print_text_file("abc.kvl");
        // choose() did set none.pdf as the output name, but it returned false, so nothing was
        // written to it.
        QVERIFY(!QFileInfo::exists("none.pdf"));
        QVERIFY(messages.errors.empty());
    }

    // missing.kvl is never created, so reading it fails.
    void a_file_that_cannot_be_read_is_reported_before_any_dialog() {
        RecordingMessages messages;
        auto setup = std::make_unique<PdfSetup>(dir_->filePath("none.pdf"));
        PdfSetup& recorded = *setup;
        DesktopParts parts;
        parts.print_setup = std::move(setup);
        auto services = make_desktop_services(nullptr, messages, std::move(parts));
        services->print_text_file("missing.kvl");
        // The failed read is reported before the print dialog would have been asked.
        QCOMPARE(recorded.asked, 0);
        QCOMPARE(messages.errors.size(), size_t(1));
        // std::string::starts_with (C++20): only the opening of the message is fixed here.
        QVERIFY(messages.errors[0].starts_with("The file missing.kvl could not be printed"));
    }
};

// QTEST_MAIN creates the application and runs every private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPrint)
#include "test_print.moc"
