// Scan on a FOLDER whose file system does not answer (a FUSE file system whose folder blocks
// until the test releases it): the window goes on while the FOLDER is checked, the run starts
// once the file system answers, and closing meanwhile ends the program instead of waiting.
#include "support/fuse_mount.h"
#include "ui_support.h"

#include <QTimer>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

#ifdef VELLICOR_HANGING_FS
constexpr const char* kHangingFs = VELLICOR_HANGING_FS;
#else
constexpr const char* kHangingFs = nullptr;
#endif

// tests/ui/hanging_fs mounted below tree for as long as it lives; its folder "slow" blocks
// every look-up until release.
class HangingMount {
public:
    explicit HangingMount(const Tree& tree) : point_(tree.path("mnt")), gate_(tree.path("gate")) {
        if (!kHangingFs) {
            why_ = "built without libfuse3 (libfuse3-dev), so there is no test FUSE file system";
            return;
        }
        ::mkdir(point_.c_str(), 0755);
        ::mkdir(gate_.c_str(), 0755);
        mount_.emplace(point_, std::vector<std::string>{kHangingFs, gate_, "-f", point_});
    }
    ~HangingMount() { release(); }
    HangingMount(const HangingMount&) = delete;
    HangingMount& operator=(const HangingMount&) = delete;

    bool ok() const { return mount_ && mount_->mounted(); }
    const std::string& why() const { return mount_ ? mount_->why() : why_; }
    std::string folder() const { return point_ + "/slow"; }
    // A look-up of the folder is waiting in the file system.
    bool entered() const { return Tree::exists(gate_ + "/entered"); }
    void release() const {
        ::close(::open((gate_ + "/release").c_str(), O_WRONLY | O_CREAT, 0644));
    }

private:
    std::string point_, gate_, why_;
    std::optional<vellicor::testing::FuseMount> mount_;
};

} // namespace

class HangingFolderTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowGoesOnWhileTheFolderIsChecked();
    void closingWhileTheFolderIsCheckedEndsTheProgram();
};

void HangingFolderTest::theWindowGoesOnWhileTheFolderIsChecked() {
    Tree tree;
    HangingMount mount(tree);
    if (!mount.ok()) QSKIP(mount.why().c_str());
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    // Typed, not chosen: the folder dialog's answer is made real on the window's thread.
    form.LabeledEdit1->setText(display(mount.folder()) + u'/');
    form.Button1->click(); // returns while the check waits on the file system
    QTRY_VERIFY_WITH_TIMEOUT(mount.entered(), 10000);

    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    QTRY_VERIFY(ticks >= 10);
    QVERIFY(form.checkingFolders()); // still waiting, and the event loop went on
    QVERIFY(!form.grab().isNull());  // the window paints
    form.Button3->click();           // answered, and refused: the check holds the catalogue
    QVERIFY(dialogs.messages.isEmpty());
    form.Button1->click(); // a second Scan while the first is checked is ignored
    QVERIFY(ScanThread->Suspended());

    mount.release();
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->text(), summary(1, 1), 20000);
    QTRY_VERIFY(ScanThread->Suspended());
    QVERIFY(!ScanThread->LastRunFailed());
    QVERIFY(form.StringGrid1->isVisible());
    QStringList shown{form.StringGrid1->cell(0, 1), form.StringGrid1->cell(1, 1)};
    shown.sort();
    QCOMPARE(shown, (QStringList{display(mount.folder() + "/a"), display(mount.folder() + "/b")}));
}

void HangingFolderTest::closingWhileTheFolderIsCheckedEndsTheProgram() {
    Tree tree;
    HangingMount mount(tree);
    if (!mount.ok()) QSKIP(mount.why().c_str());
    bool ended = false;
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.setExitAction([&ended] { ended = true; });
    form.show();
    const QString before = form.StatusBar1->text();
    form.LabeledEdit1->setText(display(mount.folder()) + u'/');
    form.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(mount.entered(), 10000);

    form.close();
    QVERIFY2(ended, "closing waited for the file system");
    // Answered after the close, the check starts nothing: once its thread has ended and the
    // queue is drained, a run it started would be under way.
    mount.release();
    QTRY_VERIFY_WITH_TIMEOUT(form.folderCheckEnded(), 10000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!form.checkingFolders());
    QVERIFY(ScanThread->Suspended());
    QCOMPARE(form.StatusBar1->text(), before);
}

QTEST_MAIN(HangingFolderTest)
#include "hanging_folder_test.moc"
