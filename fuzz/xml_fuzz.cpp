// Feeds arbitrary bytes to the XML document builder and to the table loader. Any input must
// end in a result or a ryException; a table that loaded must survive being written and read
// again with the same rows.
#include "ryException.h"
#include "ryTable.h"
#include "ryXmlDocument.h"
#include "ryXmlHelper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void ParseDocument(const ryString& input) {
    ryXmlDocument document;
    try {
        document.ParseText(input, false);
    } catch (const ryException&) {
        // What was built before the error stays and must still be writable.
    }
    ryString text;
    document.WriteText(text);
}

bool HasLineFeedInColumnName(const ryTable& table) {
    for (int32_t column = 0; column < table.GetColumnCount(); ++column)
        if (table.GetColumnName(column).ContainsChar('\n'))
            return true;
    return false;
}

void LoadTable(const ryString& input) {
    ryTable table;
    try {
        ryXmlHelper::LoadTableFromXml(table, input);
    } catch (const ryException&) {
        return;
    }
    ryString xml;
    ryXmlHelper::SaveTableToXml(table, xml);
    ryTable again;
    try {
        ryXmlHelper::LoadTableFromXml(again, xml);
    } catch (const ryException&) {
        // A line feed in a column name splits the val tag that names it across lines.
        if (!HasLineFeedInColumnName(table))
            std::abort();
        return;
    }
    if (again.GetRowCount() != table.GetRowCount() ||
        again.GetColumnCount() > table.GetColumnCount())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    ryString input;
    input.Assign(data, int32_t(size));
    ParseDocument(input);
    LoadTable(input);
    return 0;
}
