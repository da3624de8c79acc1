/*
 * Turns a table into XML and reads that shape back through a parsed ryXmlDocument. The XML has a
 * ryTable root and a head that lists column names in col elements. Each table row becomes a row
 * element whose val elements name their column in a col attribute.
 */
#include "ryXmlHelper.h"

#include "ryException.h"
#include "ryTable.h"
#include "ryXmlDocument.h"
#include "ryXmlSerializer.h"

namespace {

constexpr const char* kWhere = "ryXmlHelper::LoadTableFromXml";

void LoadColumns(ryTable& table, ryXmlNode& head) {
    ryXmlNode* column = nullptr;
    head.StartFetch();
    while (head.NextChild(column, "col"))
        table.AddColumn(column->GetText().GetText());
}

void LoadRow(ryTable& table, ryXmlNode& row) {
    int32_t index = table.AddRow();
    ryXmlNode* value = nullptr;
    row.StartFetch();
    while (row.NextChild(value, "val")) {
        // Values are placed by column name, so their order within a row does not matter.
        int32_t column = table.GetIndexByName(value->GetAttribute("col").GetText());
        table.SetCell(column, index, value->GetText());
    }
}

} // namespace

void ryXmlHelper::SaveTableToXml(const ryTable& table, ryString& xml) {
    ryXmlTextWriter writer(xml, "\n");
    ryXmlSerializer serializer(&writer);
    serializer.BeginDocument("ryTable");
    serializer.OnNewNode("head");
    for (int32_t column = 0; column < table.GetColumnCount(); ++column)
        serializer.AddElement("col", table.GetColumnName(column));
    serializer.OnEndNode("head");
    for (int32_t row = 0; row < table.GetRowCount(); ++row) {
        serializer.OnNewNode("row");
        for (int32_t column = 0; column < table.GetColumnCount(); ++column) {
            const ryString& cell = table.GetCell(column, row);
            // Empty cells are left out, so after loading they remain unset.
            if (cell.IsEmpty())
                continue;
            serializer.OnNewNode("val");
            serializer.AddAttribute("col", table.GetColumnName(column));
            serializer.OnText(cell);
            serializer.OnEndNode("val");
        }
        serializer.OnEndNode("row");
    }
    serializer.OnEndNode("ryTable");
}

void ryXmlHelper::LoadTableFromXml(ryTable& table, const ryString& xml) {
    ryXmlDocument document;
    // Parsing comes before table.Clear, so a parse error leaves the table as it was; the root name
    // is then compared without regard to case.
    document.ParseText(xml, true);
    ryXmlNode* root = document.GetRoot();
    if (!root || !root->GetName().EqualsNoCase("ryTable"))
        ThrowException(-1, "XML does not contain a ryTable", kWhere);
    table.Clear();
    ryXmlNode* head = root->FindChild("head");
    if (!head)
        ThrowException(-1, "XML does not contain a ryTable (no <head> node found)", kWhere);
    LoadColumns(table, *head);
    ryXmlNode* row = nullptr;
    // FindChild did not move the root's fetch cursor, so StartFetch begins the row walk at the
    // first child.
    root->StartFetch();
    while (root->NextChild(row, "row"))
        LoadRow(table, *row);
}
