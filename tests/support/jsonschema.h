/*
 * Parses the text once, then walks the document with small lambdas that append to one shared list,
 * so a single call reports many problems instead of stopping at the first. The top-level keys
 * schema and kind are checked first, and kind then picks one of three branches, each with its own
 * keys. Presence and type go through expect, and allowed strings through oneOf. Most checks read
 * the parsed object, but the decimals of time_s are looked for in the raw text.
 */
#pragma once
// The JSON documents kelvane prints, checked against their schema (1) as the
// README gives it: what is wrong with `text`, a line a problem; none when it
// is a document of that schema.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <string>
#include <vector>

namespace kelvane::test {

// Keys the schema does not name are not reported, so an added key passes unless a check is written
// for it here.
inline std::vector<std::string> SchemaProblems(const QByteArray& text) {
    std::vector<std::string> problems;
    auto problem = [&problems](const QString& where, const char* what) {
        problems.push_back(where.toStdString() + ": " + what);
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // A top-level array parses without error, so isObject() is needed as well. Returning here
    // avoids a "missing" line for each key of an empty object.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        problem("document", "no JSON object");
        return problems;
    }
    const QJsonObject top = doc.object();
    // JSON has one number type. For 2.5, toInteger() falls back to 0, which differs from 2.5, so
    // it is no int; 3.0 gives 3 and counts as one.
    const auto isInt = [](const QJsonValue& v) {
        return v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger());
    };
    // Each key: its types ("string", "int", "number", "bool", "array",
    // "object", "null"), one of them.
    const auto expect = [&](const QJsonObject& o, const QString& where, const char* key,
                            const QStringList& types) {
        // An absent key ends the check here, so it is not also called "of the wrong type". A key
        // that may be null must still be present.
        if (!o.contains(key)) return problem(where + "." + key, "missing");
        const QJsonValue v = o[key];
        // The types are alternatives, and a whole number satisfies "number" as well as "int".
        const bool ok = (types.contains("string") && v.isString()) ||
                        (types.contains("int") && isInt(v)) ||
                        (types.contains("number") && v.isDouble()) ||
                        (types.contains("bool") && v.isBool()) ||
                        (types.contains("array") && v.isArray()) ||
                        (types.contains("object") && v.isObject()) ||
                        (types.contains("null") && v.isNull());
        if (!ok) problem(where + "." + key, "of the wrong type");
    };
    // Null passes, because whether null is allowed is decided by expect. A missing key is
    // undefined rather than null, so it is reported here too.
    const auto oneOf = [&](const QJsonValue& v, const QString& where, const QStringList& set) {
        if (!v.isNull() && !set.contains(v.toString())) problem(where, "not in its set");
    };
    // Shared by the upgrade and check branches; a new reason has to be added here before either
    // accepts it.
    const QStringList reasons = {"flash-fault",       "unknown-answer", "no-answer",     "line-lost",
                                 "write-failed",      "image-read-failed", "interrupted", "port-not-found",
                                 "not-a-serial-port", "port-in-use",    "permission-denied", "port-failed",
                                 "job-refused"};
    expect(top, "document", "schema", {"int"});
    if (top["schema"].toInteger() != 1) problem("document.schema", "not 1");
    expect(top, "document", "kind", {"string"});
    const QString kind = top["kind"].toString();
    if (kind == "upgrade") {
        expect(top, "document", "job", {"string", "null"});
        expect(top, "document", "image", {"string", "null"});
        expect(top, "document", "printers", {"array"});
        // A missing or mistyped printers also reads as an empty array, so it gets this line
        // besides the one from expect.
        if (top["printers"].toArray().isEmpty()) problem("document.printers", "empty");
        for (const QJsonValue& entry : top["printers"].toArray()) {
            const QJsonObject p = entry.toObject();
            const QString where = "printer " + p["device"].toString();
            expect(p, where, "device", {"string", "null"});
            expect(p, where, "outcome", {"string"});
            oneOf(p["outcome"], where + ".outcome", {"completed", "failed", "aborted", "refused"});
            expect(p, where, "reason", {"string", "null"});
            oneOf(p["reason"], where + ".reason", reasons);
            // A reason for every end but completion; none only for a process
            // that ended without saying (its note says so).
            const bool completed = p["outcome"] == "completed";
            // Completed with null compares true to true and passes, as does failed with
            // "no-answer", false to false. Completed with "no-answer" is a problem.
            if (completed != p["reason"].isNull() && !p.contains("note"))
                problem(where + ".reason", "null exactly when completed");
            for (const char* key : {"text", "status", "sha256"}) expect(p, where, key, {"string", "null"});
            for (const char* key : {"banks_done", "banks", "bytes"}) expect(p, where, key, {"int", "null"});
            // Unlike the counts above, blocks may not be null.
            expect(p, where, "blocks", {"int"});
            expect(p, where, "time_s", {"number", "null"});
            if (p.contains("note")) expect(p, where, "note", {"string"});
        }
        // Seconds keep their decimals.
        if (QString::fromUtf8(text).contains(QRegularExpression(R"("time_s": -?[0-9]+[,\n])")))
            problem("document", "a time_s without decimals");
    } else if (kind == "check") {
        expect(top, "document", "job", {"string", "null"});
        expect(top, "document", "device", {"string", "null"});
        expect(top, "document", "result", {"string"});
        oneOf(top["result"], "document.result", {"can-start", "refused"});
        expect(top, "document", "reason", {"string", "null"});
        oneOf(top["reason"], "document.reason", reasons);
        if ((top["result"] == "can-start") != top["reason"].isNull())
            problem("document.reason", "null exactly when an upgrade can start");
        expect(top, "document", "text", {"string", "null"});
        expect(top, "document", "lines", {"array"});
        for (const QJsonValue& line : top["lines"].toArray()) {
            expect(line.toObject(), "line", "name", {"string"});
            expect(line.toObject(), "line", "text", {"string"});
        }
    } else if (kind == "ports") {
        expect(top, "document", "ports", {"array"});
        for (const QJsonValue& entry : top["ports"].toArray()) {
            const QJsonObject p = entry.toObject();
            const QString where = "port " + p["device"].toString();
            expect(p, where, "port", {"int"});
            expect(p, where, "device", {"string"});
            for (const char* key : {"description", "manufacturer", "vendorId", "productId", "serialNumber"})
                expect(p, where, key, {"string", "null"});
            // null: the system keeps no lock files and cannot tell (Windows).
            expect(p, where, "inUse", {"bool", "null"});
            expect(p, where, "holder", {"object", "null"});
            // Null has nothing inside to check, and any other non-object was already reported by
            // the line above.
            if (p["holder"].isObject()) {
                expect(p["holder"].toObject(), where + ".holder", "pid", {"int"});
                expect(p["holder"].toObject(), where + ".holder", "command", {"string", "null"});
            }
        }
    } else {
        // A missing or non-string kind ends here too, and no further keys are checked.
        problem("document.kind", "not upgrade, check or ports");
    }
    return problems;
}

}  // namespace kelvane::test
