// The JSON text writer against outputs captured from its earlier, value-by-value form: every
// byte of the one-line form, the indented form and the envelope must stay as it was.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "json_text_cases.h"
#include "protocol/envelope.h"

namespace vq::test {
namespace {

struct Expected {
  const char* line;
  const char* indented;
  const char* indented_ascii;
};

// One entry per value of json_text_cases(), in the same order.
const Expected kExpected[] = {
    {"\"\"",
     "\"\"",
     "\"\""},
    {"\"plain text\"",
     "\"plain text\"",
     "\"plain text\""},
    {"\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f""/\\\\\\\"'\"",
     "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f""/\\\\\\\"'\"",
     "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\\u007f/\\\\\\\"'\""},
    {"\"caf\xc3""\xa9"" \xe6""\x97""\xa5""\xe6""\x9c""\xac"" \xf0""\x9f""\x98""\x80"" \xef""\xbf""\xbf"" \xc2""\x80""\"",
     "\"caf\xc3""\xa9"" \xe6""\x97""\xa5""\xe6""\x9c""\xac"" \xf0""\x9f""\x98""\x80"" \xef""\xbf""\xbf"" \xc2""\x80""\"",
     "\"caf\\u00e9 \\u65e5\\u672c \\ud83d\\ude00 \\uffff \\u0080\""},
    {"\"a\xef""\xbf""\xbd""b\"",
     "\"a\xef""\xbf""\xbd""b\"",
     "\"a\\ufffdb\""},
    {"\"\xef""\xbf""\xbd""\"",
     "\"\xef""\xbf""\xbd""\"",
     "\"\\ufffd\""},
    {"\"\xef""\xbf""\xbd""x\"",
     "\"\xef""\xbf""\xbd""x\"",
     "\"\\ufffdx\""},
    {"\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\\ufffd\\ufffd\\ufffd\""},
    {"\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\\ufffd\\ufffd\""},
    {"\"ok \xef""\xbf""\xbd"" \xe2""\x82""\xac"" \xef""\xbf""\xbd""\xef""\xbf""\xbd"" end\"",
     "\"ok \xef""\xbf""\xbd"" \xe2""\x82""\xac"" \xef""\xbf""\xbd""\xef""\xbf""\xbd"" end\"",
     "\"ok \\ufffd \\u20ac \\ufffd\\ufffd end\""},
    {"\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"",
     "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    {"\"nul\\u0000inside\"",
     "\"nul\\u0000inside\"",
     "\"nul\\u0000inside\""},
    {"null",
     "null",
     "null"},
    {"true",
     "true",
     "true"},
    {"false",
     "false",
     "false"},
    {"0",
     "0",
     "0"},
    {"-1",
     "-1",
     "-1"},
    {"42",
     "42",
     "42"},
    {"1750042215123",
     "1750042215123",
     "1750042215123"},
    {"-9223372036854775808",
     "-9223372036854775808",
     "-9223372036854775808"},
    {"9223372036854775807",
     "9223372036854775807",
     "9223372036854775807"},
    {"18446744073709551615",
     "18446744073709551615",
     "18446744073709551615"},
    {"9223372036854775808",
     "9223372036854775808",
     "9223372036854775808"},
    {"0.0",
     "0.0",
     "0.0"},
    {"-0.0",
     "-0.0",
     "-0.0"},
    {"3.0",
     "3.0",
     "3.0"},
    {"100.0",
     "100.0",
     "100.0"},
    {"0.1",
     "0.1",
     "0.1"},
    {"-2.5",
     "-2.5",
     "-2.5"},
    {"0.0001",
     "0.0001",
     "0.0001"},
    {"1e-05",
     "1e-05",
     "1e-05"},
    {"1.5e-07",
     "1.5e-07",
     "1.5e-07"},
    {"0.00012345",
     "0.00012345",
     "0.00012345"},
    {"1000000000000000.0",
     "1000000000000000.0",
     "1000000000000000.0"},
    {"1e+16",
     "1e+16",
     "1e+16"},
    {"1.2345e+16",
     "1.2345e+16",
     "1.2345e+16"},
    {"123456789012345.0",
     "123456789012345.0",
     "123456789012345.0"},
    {"1234567890123456.0",
     "1234567890123456.0",
     "1234567890123456.0"},
    {"7641663221391731.0",
     "7641663221391731.0",
     "7641663221391731.0"},
    {"1750042215.40546",
     "1750042215.40546",
     "1750042215.40546"},
    {"123456.789",
     "123456.789",
     "123456.789"},
    {"0.6499999999999999",
     "0.6499999999999999",
     "0.6499999999999999"},
    {"1e+22",
     "1e+22",
     "1e+22"},
    {"5e-324",
     "5e-324",
     "5e-324"},
    {"1.7976931348623157e+308",
     "1.7976931348623157e+308",
     "1.7976931348623157e+308"},
    {"-1e-300",
     "-1e-300",
     "-1e-300"},
    {"2.2250738585072014e-308",
     "2.2250738585072014e-308",
     "2.2250738585072014e-308"},
    {"null",
     "null",
     "null"},
    {"null",
     "null",
     "null"},
    {"null",
     "null",
     "null"},
    {"{}",
     "{}",
     "{}"},
    {"[]",
     "[]",
     "[]"},
    {"{\"type\": \"ROOM_LIST\", \"room_id\": null, \"payload\": {\"rooms\": [{\"id\": \"room_1\", \"players\": [\"a\", \"b\"], \"empty\": {}}, [[], [1, 2.5, null], {}]]}, \"\xc3""\xa9""t\xc3""\xa9"" \\\"key\\\"\\n\": \"v\xc3""\xa9""\", \"zeta\": 1, \"alpha\": 2, \"bad\xef""\xbf""\xbd"" key\": [\"\xef""\xbf""\xbd""\", true]}",
     "{\n  \"type\": \"ROOM_LIST\",\n  \"room_id\": null,\n  \"payload\": {\n    \"rooms\": [\n      {\n        \"id\": \"room_1\",\n        \"players\": [\n          \"a\",\n          \"b\"\n        ],\n        \"empty\": {}\n      },\n      [\n        [],\n        [\n          1,\n          2.5,\n          null\n        ],\n        {}\n      ]\n    ]\n  },\n  \"\xc3""\xa9""t\xc3""\xa9"" \\\"key\\\"\\n\": \"v\xc3""\xa9""\",\n  \"zeta\": 1,\n  \"alpha\": 2,\n  \"bad\xef""\xbf""\xbd"" key\": [\n    \"\xef""\xbf""\xbd""\",\n    true\n  ]\n}",
     "{\n  \"type\": \"ROOM_LIST\",\n  \"room_id\": null,\n  \"payload\": {\n    \"rooms\": [\n      {\n        \"id\": \"room_1\",\n        \"players\": [\n          \"a\",\n          \"b\"\n        ],\n        \"empty\": {}\n      },\n      [\n        [],\n        [\n          1,\n          2.5,\n          null\n        ],\n        {}\n      ]\n    ]\n  },\n  \"\\u00e9t\\u00e9 \\\"key\\\"\\n\": \"v\\u00e9\",\n  \"zeta\": 1,\n  \"alpha\": 2,\n  \"bad\\ufffd key\": [\n    \"\\ufffd\",\n    true\n  ]\n}"},
    {"[{\"k0\": [{\"k1\": [{\"k2\": [{\"k3\": [{\"k4\": [{\"k5\": [\"leaf\"]}]}]}]}]}]}]",
     "[\n  {\n    \"k0\": [\n      {\n        \"k1\": [\n          {\n            \"k2\": [\n              {\n                \"k3\": [\n                  {\n                    \"k4\": [\n                      {\n                        \"k5\": [\n                          \"leaf\"\n                        ]\n                      }\n                    ]\n                  }\n                ]\n              }\n            ]\n          }\n        ]\n      }\n    ]\n  }\n]",
     "[\n  {\n    \"k0\": [\n      {\n        \"k1\": [\n          {\n            \"k2\": [\n              {\n                \"k3\": [\n                  {\n                    \"k4\": [\n                      {\n                        \"k5\": [\n                          \"leaf\"\n                        ]\n                      }\n                    ]\n                  }\n                ]\n              }\n            ]\n          }\n        ]\n      }\n    ]\n  }\n]"},
};

// encode of every value as payload, twice each (types "MOVE" and a type that needs escapes),
// with the room id cycling through none, a plain id and one that needs escapes.
const char* const kEnvelopes[] = {
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": \"\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": \"\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"plain text\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": \"plain text\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": \"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f""/\\\\\\\"'\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f""/\\\\\\\"'\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": \"caf\xc3""\xa9"" \xe6""\x97""\xa5""\xe6""\x9c""\xac"" \xf0""\x9f""\x98""\x80"" \xef""\xbf""\xbf"" \xc2""\x80""\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": \"caf\xc3""\xa9"" \xe6""\x97""\xa5""\xe6""\x9c""\xac"" \xf0""\x9f""\x98""\x80"" \xef""\xbf""\xbf"" \xc2""\x80""\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"a\xef""\xbf""\xbd""b\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": \"a\xef""\xbf""\xbd""b\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": \"\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": \"\xef""\xbf""\xbd""x\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": \"\xef""\xbf""\xbd""x\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": \"ok \xef""\xbf""\xbd"" \xe2""\x82""\xac"" \xef""\xbf""\xbd""\xef""\xbf""\xbd"" end\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": \"ok \xef""\xbf""\xbd"" \xe2""\x82""\xac"" \xef""\xbf""\xbd""\xef""\xbf""\xbd"" end\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": \"\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\xef""\xbf""\xbd""\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": \"nul\\u0000inside\"}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": \"nul\\u0000inside\"}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": {}}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": {}}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": true}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": true}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": false}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": false}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": -1}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": -1}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 42}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 42}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 1750042215123}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 1750042215123}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": -9223372036854775808}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": -9223372036854775808}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 9223372036854775807}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 9223372036854775807}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 18446744073709551615}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 18446744073709551615}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 9223372036854775808}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 9223372036854775808}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 0.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 0.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": -0.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": -0.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 3.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 3.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 100.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 100.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 0.1}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 0.1}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": -2.5}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": -2.5}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 0.0001}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 0.0001}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 1e-05}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 1e-05}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 1.5e-07}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 1.5e-07}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 0.00012345}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 0.00012345}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 1000000000000000.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 1000000000000000.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 1e+16}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 1e+16}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 1.2345e+16}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 1.2345e+16}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 123456789012345.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 123456789012345.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 1234567890123456.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 1234567890123456.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 7641663221391731.0}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 7641663221391731.0}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 1750042215.40546}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 1750042215.40546}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 123456.789}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 123456.789}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 0.6499999999999999}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 0.6499999999999999}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": 1e+22}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": 1e+22}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 5e-324}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 5e-324}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": 1.7976931348623157e+308}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 1.7976931348623157e+308}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": -1e-300}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": -1e-300}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": 2.2250738585072014e-308}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": 2.2250738585072014e-308}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": null}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": null}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": null}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": null}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": null}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": null}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": {}}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": {}}\n",
    "{\"type\": \"MOVE\", \"room_id\": null, \"payload\": {}}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"room_7_1750000000\", \"payload\": {}}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": {\"type\": \"ROOM_LIST\", \"room_id\": null, \"payload\": {\"rooms\": [{\"id\": \"room_1\", \"players\": [\"a\", \"b\"], \"empty\": {}}, [[], [1, 2.5, null], {}]]}, \"\xc3""\xa9""t\xc3""\xa9"" \\\"key\\\"\\n\": \"v\xc3""\xa9""\", \"zeta\": 1, \"alpha\": 2, \"bad\xef""\xbf""\xbd"" key\": [\"\xef""\xbf""\xbd""\", true]}}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": null, \"payload\": {\"type\": \"ROOM_LIST\", \"room_id\": null, \"payload\": {\"rooms\": [{\"id\": \"room_1\", \"players\": [\"a\", \"b\"], \"empty\": {}}, [[], [1, 2.5, null], {}]]}, \"\xc3""\xa9""t\xc3""\xa9"" \\\"key\\\"\\n\": \"v\xc3""\xa9""\", \"zeta\": 1, \"alpha\": 2, \"bad\xef""\xbf""\xbd"" key\": [\"\xef""\xbf""\xbd""\", true]}}\n",
    "{\"type\": \"MOVE\", \"room_id\": \"room_7_1750000000\", \"payload\": [{\"k0\": [{\"k1\": [{\"k2\": [{\"k3\": [{\"k4\": [{\"k5\": [\"leaf\"]}]}]}]}]}]}]}\n",
    "{\"type\": \"T\xc3""\xa9""\\\"\\n\", \"room_id\": \"r\xc3""\xa9""\\\"\xef""\xbf""\xbd""\", \"payload\": [{\"k0\": [{\"k1\": [{\"k2\": [{\"k3\": [{\"k4\": [{\"k5\": [\"leaf\"]}]}]}]}]}]}]}\n",
};

// Every comparison is exact to the byte. In the one-line form, members are separated by ", " and
// keys by ": ". In the indented form, each level adds two spaces and each element starts a new
// line. Empty containers stay {} or [] in both forms.
TEST(JsonTextTable, LineAndIndentedFormsAreByteIdentical) {
  // 54 values: 12 strings at indices 0 to 11, then null, true and false at 12 to 14, and integers
  // at 15 to 22. Doubles take indices 23 to 49 and containers 50 to 53, so index 52 is the nested
  // ROOM_LIST object.
  const auto cases = json_text_cases();
  // An assertion, not an expectation, so a case added without a matching row stops the test before
  // kExpected is read past its end.
  ASSERT_EQ(cases.size(), std::size(kExpected));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Attaches the case index to any failure below; use the index ranges above to find the value
    // in json_text_cases.
    SCOPED_TRACE("case " + std::to_string(i));
    // The rows show how doubles render. An integral double keeps a trailing .0 up to 1e15
    // ("1000000000000000.0") but switches to exponent form at 1e16 ("1e+16"). Small values go to
    // exponent form at 1e-05 while 1e-4 stays "0.0001". NaN and both infinities come out as null.
    EXPECT_EQ(dump_line(cases[i]), kExpected[i].line);
    // With ASCII escaping off, each invalid UTF-8 sequence is still replaced, by the three raw
    // bytes of U+FFFD. For example, case 4, "a\xff" "b", must come out as a, those three bytes,
    // then b.
    EXPECT_EQ(dump_indented(cases[i], false), kExpected[i].indented);
    EXPECT_EQ(dump_indented(cases[i], true), kExpected[i].indented_ascii);
  }
}

// Each expected row is a one-line object holding type, room_id and payload in that order, followed
// by a newline. The type and id are escaped like any other string, and an invalid byte in the id
// becomes U+FFFD. A missing id is written as null, and the payload appears exactly as dump_line
// writes it.
TEST(JsonTextTable, EnvelopeIsWrittenAroundThePayload) {
  // The same 54 values as the first test, each used here as a payload.
  const auto cases = json_text_cases();
  // Each case is encoded once with each of the two types, so 54 cases need exactly 108 rows; a
  // mismatch stops the test before any row is indexed.
  ASSERT_EQ(2 * cases.size(), std::size(kEnvelopes));
  // The ids are no id, a plain id, and one with non-ASCII, a quote and an invalid byte. The third
  // id shows up in the rows with a raw non-ASCII part, an escaped quote and a raw U+FFFD.
  const std::optional<std::string> ids[] = {std::nullopt, std::string("room_7_1750000000"),
                                            std::string("r\xc3\xa9\"\xff")};
  // Counts rows across both loops and is never reset, so case i with type t (0 for MOVE, 1 for the
  // other) reads row 2i+t.
  std::size_t k = 0;
  // Payloads are visited in the same order as json_text_cases, which fixes which row each one
  // lands on.
  for (const auto& payload : cases) {
    // The second type holds non-ASCII, a quote and a newline. The rows keep its non-ASCII bytes
    // raw but escape the quote and the newline, so the envelope uses the form without ASCII
    // escaping.
    for (const char* type : {"MOVE", "T\xc3\xa9\"\n"}) {
      // The trace carries the row index k, not the case index; the case is k / 2.
      SCOPED_TRACE("envelope " + std::to_string(k));
      // The id is chosen by k % 3 while the type alternates with k % 2, so the type and id pairs
      // repeat every six rows. For example, k = 2 pairs MOVE with the third id, and k = 3 pairs
      // the second type with no id. The result is dereferenced with no check, so every case here
      // must encode.
      EXPECT_EQ(*envelope::encode(type, payload, ids[k % 3]), kEnvelopes[k]);
      // Advancing after each encode keeps k aligned with both the id cycle and the row index.
      ++k;
    }
  }
}

// Random byte strings, biased towards the bytes that need care, escape exactly as the JSON
// library itself escapes them.
TEST(JsonTextTable, RandomStringsEscapeAsTheLibraryDoes) {
  // A fixed seed makes the 5000 strings the same on every run, so a failure reproduces; the
  // engine's output sequence is defined by the standard.
  std::mt19937 rng(20260101);
  // Each character is drawn from these 24 entries with the same modulo, so random runs mix ASCII
  // bytes that need escapes with high bytes in many orders.
  const unsigned char alphabet[] = {'a', ' ', '"', '\\', '\n', 0x01, 0x1f, 0x7f, 0x80, 0xbf, 0xc2, 0xc3, 0xe0,
                                    0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x9f, 0xa0, 0x8f, 0x90};
  // Each round builds one string and checks it against the library in both escaping modes.
  for (int round = 0; round < 5000; ++round) {
    // The length runs from 0 to 11, so the empty string is among the inputs.
    std::string s(rng() % 12, ' ');
    // Every slot of the string is overwritten, so the space used to size it never survives unless
    // it is drawn.
    for (char& c : s) c = static_cast<char>(alphabet[rng() % std::size(alphabet)]);
    // A bare string value, so only escaping is compared: there are no separators or indentation
    // for the two writers to differ on.
    const Json v(s);
    // The reference is the library's own one-line dump. An indent of -1 means no newlines, false
    // turns ASCII escaping off, and replace writes U+FFFD for invalid UTF-8 instead of failing on
    // it.
    EXPECT_EQ(dump_line(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(dump_indented(v, true), v.dump(-1, ' ', true, Json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace vq::test
