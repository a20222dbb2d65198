#include "platform/net/ConnectionSlots.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using vc::net::ConnectionSlots;

namespace {

struct Case {
    const char* what;
    int total;
    int perAddress;
    // In turn: "a" takes a place for 10.0.0.a (and so on), "-n" gives back the n-th slot taken.
    const char* steps;
    // For each take in turn: 1 served, 0 turned away.
    const char* served;
};

const Case cases[] = {
    {"one address gets its share and no more", 8, 2, "1 1 1 2", "1101"},
    {"the whole service fills up whoever asks", 3, 2, "1 2 3 4", "1110"},
    {"a place given back is free again, for the same address", 3, 2, "1 1 1 -0 1", "1101"},
    {"a place given back is free again, for anyone", 2, 2, "1 2 3 -1 3", "1101"},
    {"a slot given back twice frees one place only", 2, 1, "1 2 -0 -0 3 4", "1110"},
};

TEST(ConnectionSlots, ServeEachAddressItsShareOfTheWhole)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionSlots slots(c.total, c.perAddress);
        std::vector<ConnectionSlots::Slot> taken;
        QString served;
        for (const QString& step : QString::fromLatin1(c.steps).split(' ')) {
            if (step.startsWith('-')) {
                taken.at(step.mid(1).toUInt()).release();
                continue;
            }
            taken.push_back(slots.take(QHostAddress(QStringLiteral("10.0.0.") + step)));
            served += taken.back() ? '1' : '0';
        }
        EXPECT_EQ(served.toStdString(), c.served);
    }
}

TEST(ConnectionSlots, AMovedSlotKeepsOnePlaceAndOutlivesItsSlots)
{
    const QHostAddress peer(QStringLiteral("192.0.2.7"));
    ConnectionSlots::Slot kept;
    {
        ConnectionSlots slots(4, 2);
        ConnectionSlots::Slot first = slots.take(peer);
        kept = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(slots.inUse(peer), 1);
        // Assigning over a slot gives its place back.
        ConnectionSlots::Slot second = slots.take(peer);
        second = slots.take(QHostAddress(QStringLiteral("192.0.2.8")));
        EXPECT_EQ(slots.inUse(peer), 1);
        EXPECT_EQ(slots.inUse(), 2);
    }
    // A connection still finishing after its service went: giving its place back is harmless.
    kept.release();
    EXPECT_FALSE(kept);
}

} // namespace
