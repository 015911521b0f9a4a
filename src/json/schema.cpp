/*
 * Writes a described record as a JSON object in table order; nested records come back here through
 * their field's write function.
 */
#include "json/schema.h"

namespace velmora::json {

void WriteRecord(Writer& writer, const void* record, const RecordType& type) {
  writer.BeginObject();
  for (const FieldSpec& field : type.fields) {
    // With WhenEmpty::write the value is not compared at all, so an empty list prints [].
    const bool empty = field.options.when_empty != WhenEmpty::write && field.is_empty(record);
    if (empty && field.options.when_empty == WhenEmpty::omit) continue;
    writer.Key(field.key);
    if (empty) {
      writer.Null();
    } else {
      field.write(writer, record);
    }
  }
  writer.EndObject();
}

}  // namespace velmora::json
