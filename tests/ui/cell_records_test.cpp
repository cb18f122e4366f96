// The records behind the results table's cells, found from the rows' index: the same as a walk
// of the copy groups to the row finds, whatever the user chose on the table since.
#include "detect/keep_choice.h"
#include "ui/controls/visible_text.h"
#include "ui/results_actions.h"
#include "ui/table_choices.h"
#include "ui_support.h"

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// Group g holds /t/gG/0 ... /t/gG/(size - 1), the last being the file that stays.
void fill(TFileTree& tree, const std::vector<int>& sizes, const std::string& top = "/t") {
    for (size_t g = 0; g < sizes.size(); ++g) {
        TFileList& files = tree.AddGroup().Files;
        for (int i = 0; i < sizes[g]; ++i)
            files.Add(top + "/g" + std::to_string(g) + "/" + std::to_string(i), 4);
    }
}

TFileItem& record(const TFileTree& tree, int group, int index) {
    TFileGroup* g = tree.First();
    for (int i = 0; i < group; ++i) g = g->Next;
    TFileItem* item = g->Files.First();
    for (int i = 0; i < index; ++i) item = item->Next;
    return *item;
}

// The records of a cell as a walk of the groups to its row finds them.
std::vector<TFileItem*> walked(const TFileTree& tree, int row, int col) {
    if (row < 1 || col < 0 || col > 1) return {};
    TFileGroup* group = tree.First();
    for (int r = 1; group && r < row; ++r) group = group->Next;
    if (!group) return {};
    if (col == 0) return {group->Files.Last()};
    std::vector<TFileItem*> copies;
    for (TFileItem* item = group->Files.First(); item != group->Files.Last(); item = item->Next)
        if (!item->Protected && !item->Spared) copies.push_back(item);
    return copies;
}

using Change = std::function<void(TFileTree&)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class CellRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void aCellsRecordsAreThoseOfItsRow_data();
    void aCellsRecordsAreThoseOfItsRow();
};

void CellRecordsTest::aCellsRecordsAreThoseOfItsRow_data() {
    QTest::addColumn<Change>("change"); // made on the table of sets of 3, 2, 4 and 2 files
    QTest::newRow("as found") << Change([](TFileTree&) {});
    QTest::newRow("a protected copy")
        << Change([](TFileTree& tree) { record(tree, 2, 1).Protected = true; });
    QTest::newRow("a spared copy")
        << Change([](TFileTree& tree) { record(tree, 0, 0).Spared = true; });
    QTest::newRow("every copy spared: an emptied row")
        << Change([](TFileTree& tree) { record(tree, 1, 0).Spared = true; });
    QTest::newRow("another file kept") << Change([](TFileTree& tree) {
        TFileGroup* group = tree.First()->Next->Next;
        makeKept(group->Files, record(tree, 2, 0));
    });
    QTest::newRow("a folder protected and its sets ranked again") << Change([](TFileTree& tree) {
        QCOMPARE(protectBelow(tree, "/t/g3", KeepRule::First), 2);
        QCOMPARE(protectBelow(tree, "/t/g0", KeepRule::First), 3);
    });
    QTest::newRow("the groups made again, as many") << Change([](TFileTree& tree) {
        tree.Clear();
        fill(tree, {2, 5, 2, 3}, "/again");
    });
}

// Through the index directly and through the grid's cells, with the index made again after
// each change as the window makes it.
void CellRecordsTest::aCellsRecordsAreThoseOfItsRow() {
    QFETCH(Change, change);
    TFileTree tree;
    fill(tree, {3, 2, 4, 2});
    StringGrid grid(nullptr);
    grid.setRowCount(2);
    grid.setFixedRows(1);
    ResultsHooks hooks;
    hooks.table = [&tree] { return &tree; };
    ResultsActions actions(&grid, std::move(hooks));
    const auto showTable = [&] {
        GridRows rows = resultsRows(tree, grid);
        grid.swapRows(rows);
        actions.tableChanged();
    };
    showTable();
    QVERIFY(!grid.cellDetails(0, 1).isEmpty()); // the index is made before the change
    change(tree);
    showTable();

    const TableRows index(tree);
    for (int row = 0; row <= tree.Count() + 1; ++row)
        for (int col = 0; col <= 2; ++col) {
            const std::vector<TFileItem*> expected = walked(tree, row, col);
            QCOMPARE(cellRecords(index, row, col), expected);
            if (row < 1 || row > tree.Count() || col > 1) continue;
            QStringList paths = grid.cellDetails(col, row).mid(0, qsizetype(expected.size()));
            QStringList names;
            for (const TFileItem* item : expected) names << visibleName(item->Path);
            if (!expected.empty()) QCOMPARE(paths, names);
        }
}

QTEST_MAIN(CellRecordsTest)
#include "cell_records_test.moc"
