/*
 * Tests ryGUIMessage: how SendMessage hands messages to a GUI handler, and what Clone keeps.
 * GuiRecorder stands as the dialog and records what arrives; WaitFor and Pump let the test see
 * what has been delivered.
 */
#include "ryGUIMessage.h"

#include "SessionTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ryGUIMessageTest, NullHandlerDoesNothing) {
    ryMessage message(ryString("progress"));
    ryGUIMessage::SendMessage(message, nullptr);
    SUCCEED();
}

// The message is changed after it is sent. The first received copy still has the old name and
// field, so it was taken at send time. Its sequence is 0 although 5 was set, so the sequence does
// not travel with it.
TEST(ryGUIMessageTest, TheDialogGetsACopyTakenAtSendTime) {
    GuiRecorder gui;
    ryMessage message("login_data\tinst_id\t77");
    message.SetSequence(5);
    ryGUIMessage::SendMessage(message, &gui);
    message.SetField("inst_id", "changed");
    message.SetName("other");
    ryGUIMessage::SendMessage(ryMessage(ryString("close")), &gui);
    // "close" is sent last, so once it arrives both messages are in the recorder.
    ASSERT_TRUE(gui.WaitFor("close"));
    ASSERT_EQ(2u, gui.Messages().size());
    const ryMessage& received = gui.Messages()[0];
    EXPECT_EQ(ryString("login_data"), received.GetName());
    EXPECT_EQ(ryString("77"), received.GetField("inst_id"));
    EXPECT_EQ(0, received.GetSequence());
    EXPECT_EQ(0, gui.Messages()[1].GetFieldCount());
}

// Two threads each send 2000 numbered messages. After the joins, Pump delivers whatever is still
// queued.
TEST(ryGUIMessageTest, TwoSendersEachArriveOnceInTheirOrder) {
    constexpr int kPerSender = 2000;
    GuiRecorder gui;
    std::vector<std::thread> senders;
    for (const char* name : {"a", "b"}) {
        senders.emplace_back([&gui, name] {
            for (int n = 0; n < kPerSender; ++n) {
                ryMessage message{ryString(name)};
                message.SetLongField("n", n);
                ryGUIMessage::SendMessage(message, &gui);
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    gui.Pump();
    int next[2] = {0, 0};
    int outOfOrder = 0;
    for (const ryMessage& message : gui.Messages()) {
        // IsNamed gives 0 for "a" and 1 for "b", choosing the counter of that sender.
        int& expected = next[message.IsNamed("b")];
        outOfOrder += message.GetField("n").ToInt() != expected;
        ++expected;
    }
    // A final count of 2000 per sender with no message out of order proves each message arrived
    // exactly once, in its sender's order.
    EXPECT_EQ(kPerSender, next[0]);
    EXPECT_EQ(kPerSender, next[1]);
    EXPECT_EQ(0, outOfOrder);
}

TEST(ryGUIMessageTest, CloneKeepsTypeIdAndMessage) {
    ryGUIMessage event(ryMessage("x\tk\tv"), 3);
    std::unique_ptr<wxEvent> clone(event.Clone());
    auto* copy = dynamic_cast<ryGUIMessage*>(clone.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(ryEVT_GUI_MESSAGE, copy->GetEventType());
    EXPECT_EQ(3, copy->GetId());
    EXPECT_EQ(ryString("v"), copy->GetField("k"));
    EXPECT_TRUE(wxString(copy->GetClassInfo()->GetClassName()) == "ryGUIMessage");
}

} // namespace
