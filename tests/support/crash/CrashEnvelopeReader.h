#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vc::test {

// Reads an envelope strictly as the crash service documents it: a JSON header line, then items,
// each a JSON header line and a payload of exactly "length" bytes (up to the next line break
// when the header has no length), each payload followed by a line break or the end.
struct Envelope {
    struct Item {
        QString type;
        QJsonObject header;
        QJsonObject payload;
    };
    QJsonObject header;
    QList<Item> items;

    static std::optional<Envelope> parse(const QByteArray& body)
    {
        qsizetype at = 0;
        const auto line = [&]() -> std::optional<QByteArray> {
            if (at >= body.size())
                return std::nullopt;
            qsizetype end = body.indexOf('\n', at);
            if (end < 0)
                end = body.size();
            const QByteArray text = body.mid(at, end - at);
            at = end + 1;
            return text;
        };
        const auto object = [](const QByteArray& text) -> std::optional<QJsonObject> {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                return std::nullopt;
            return document.object();
        };
        Envelope envelope;
        const std::optional<QByteArray> first = line();
        const std::optional<QJsonObject> header = first ? object(*first) : std::nullopt;
        if (!header)
            return std::nullopt;
        envelope.header = *header;
        while (at < body.size()) {
            const std::optional<QByteArray> itemLine = line();
            const std::optional<QJsonObject> itemHeader = itemLine ? object(*itemLine) : std::nullopt;
            if (!itemHeader || !itemHeader->value(QStringLiteral("type")).isString())
                return std::nullopt;
            QByteArray payload;
            if (itemHeader->contains(QStringLiteral("length"))) {
                const qsizetype length = itemHeader->value(QStringLiteral("length")).toInteger(-1);
                if (length < 0 || at + length > body.size())
                    return std::nullopt;
                payload = body.mid(at, length);
                at += length;
                if (at < body.size() && body[at++] != '\n')
                    return std::nullopt;
            } else {
                payload = line().value_or(QByteArray());
            }
            const std::optional<QJsonObject> content = object(payload);
            if (!content)
                return std::nullopt;
            envelope.items.append({itemHeader->value(QStringLiteral("type")).toString(), *itemHeader, *content});
        }
        return envelope;
    }
};

} // namespace vc::test
