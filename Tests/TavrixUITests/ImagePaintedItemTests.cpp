// An item painted into an image of its own, as the charts are, in a real
// window on the software renderer: what it paints is what the window
// shows, after every update and every resize, and where it paints nothing
// the window shows through.
#include "Tavrix/UI/ImagePaintedItem.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavrix {
namespace {

// Fills its left half with `colour`; the right half stays unpainted.
class HalfFilledItem final : public ImagePaintedItem {
public:
    using ImagePaintedItem::ImagePaintedItem;

    QColor colour = Qt::red;
    int paints = 0;

    void paint(QPainter* painter) override
    {
        ++paints;
        painter->fillRect(QRectF(0, 0, width() / 2, height()), colour);
    }
};

class ImagePaintedItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->setColor(Qt::blue);
        window->resize(200, 100);
        item = new HalfFilledItem(window->contentItem());
        item->setSize(QSizeF(200, 100));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window's next frame after `item` painted at least `paints` times.
    QImage frameAfter(int paints)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return item->paints >= paints; }, 10'000));
        return window->grabWindow();
    }

    std::unique_ptr<QQuickWindow> window;
    HalfFilledItem* item = nullptr;
};

TEST_F(ImagePaintedItemTest, ShowsWhatItPaintedAndTheWindowWhereItPaintedNothing)
{
    const QImage frame = frameAfter(1);
    EXPECT_EQ(frame.pixelColor(10, 50), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(99, 99), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(101, 50), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(190, 0), QColor(Qt::blue));
}

TEST_F(ImagePaintedItemTest, PaintsAgainOnUpdateAndAtItsNewSize)
{
    (void)frameAfter(1);
    const int painted = item->paints;
    item->colour = Qt::green;
    item->update();
    QImage frame = frameAfter(painted + 1);
    EXPECT_EQ(frame.pixelColor(10, 50), QColor(Qt::green));

    // Narrower: the painted half moves with the new width, nothing of the
    // old image stays beside it.
    item->setSize(QSizeF(100, 100));
    frame = frameAfter(item->paints + 1);
    EXPECT_EQ(frame.pixelColor(25, 50), QColor(Qt::green));
    EXPECT_EQ(frame.pixelColor(75, 50), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(150, 50), QColor(Qt::blue));
}

TEST_F(ImagePaintedItemTest, AnEmptyItemShowsNothing)
{
    (void)frameAfter(1);
    item->setSize(QSizeF(0, 100));
    const QImage frame = window->grabWindow();
    EXPECT_EQ(frame.pixelColor(10, 50), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(150, 50), QColor(Qt::blue));
}

} // namespace
} // namespace tavrix

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
