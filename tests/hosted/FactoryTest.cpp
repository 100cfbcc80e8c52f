// Opens the built module the way a VST3 host does before it uses any class: the module entry
// point, the factory and its class list, then a component and controller pair wired together.

#include "BundleUnderTest.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
// Copies UTF-16 code units up to the first zero or the 128th unit and narrows each one to a char,
// so the result matches only for ASCII text, which is all these tests compare against.
std::string fromString128(const Vst::String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out.push_back(static_cast<char>(text[i]));
    return out;
}

// A TUID is a fixed 16-byte array, so the IDs are compared byte for byte rather than as strings,
// which would stop at the first zero byte.
bool sameClassID(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// The module stays loaded for the whole test binary; entry and exit are balanced by the fixture.
class Module : public ::testing::Test
{
protected:
    // Runs before each test. RTLD_NOW resolves every symbol at load time, so an unresolved
    // dependency fails here and not in the middle of a test. RTLD_LOCAL keeps the module's symbols
    // out of the global namespace. If an ASSERT fails, SetUp returns early while TearDown still
    // runs, which is why TearDown checks each member for null.
    void SetUp() override
    {
        handle = dlopen(testbundle::binary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();

        using EntryFunction = bool (*)(void*);
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
        ASSERT_NE(entry, nullptr) << "the module exports no ModuleEntry";
        // ModuleEntry is passed the dlopen handle and must succeed before the factory is
        // requested.
        ASSERT_TRUE(entry(handle));

        using FactoryFunction = IPluginFactory* (*)();
        auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr) << "the module exports no GetPluginFactory";
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }

    // The factory is released before ModuleExit and dlclose, so no call ever reaches code that has
    // already been unloaded.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            using ExitFunction = bool (*)();
            if (auto exit = reinterpret_cast<ExitFunction>(dlsym(handle, "ModuleExit")))
                exit();
            dlclose(handle);
        }
    }

    // On success queryInterface adds a reference, which the caller must release. A null object or
    // any result other than kResultOk gives nullptr.
    template <typename Interface>
    Interface* query(FUnknown* object)
    {
        void* result = nullptr;
        if (object == nullptr || object->queryInterface(Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*>(result);
    }

    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
};

// The class IDs the factory must register; sameClassID compares them with what the factory
// reports.
const TUID componentID = INLINE_UID(0xABCDEF01, 0x9182FAEB, 'zoRv', 'Viza');
const TUID controllerID = INLINE_UID(0xABCDEF01, 0x1234ABCD, 'zoRv', 'Viza');
} // namespace

TEST_F(Module, FactoryInfoNamesTheMakerWithUnicodeClassInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Zorvane");
    EXPECT_STREQ(info.url, "https://www.zorvane.audio");
    EXPECT_STREQ(info.email, "");
    // The flags are checked both as a number and against the constant, so they must equal kUnicode
    // alone, with no other flag set.
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
}

TEST_F(Module, RegistersTheProcessorAndTheControllerClasses)
{
    struct Expected
    {
        const char* category;
        const TUID* classID;
    };

    // The order is part of the check: the processor class must be at index 0 and the controller
    // class at index 1.
    const Expected expected[] { { "Audio Module Class", &componentID }, { "Component Controller Class", &controllerID } };

    auto* factory2 = query<IPluginFactory2>(factory);
    ASSERT_NE(factory2, nullptr);
    // Exactly two classes, so an extra registered class fails the test.
    ASSERT_EQ(factory2->countClasses(), 2);

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(expected[i].category);
        PClassInfo2 info {};
        ASSERT_EQ(factory2->getClassInfo2(i, &info), kResultOk);
        EXPECT_STREQ(info.category, expected[i].category);
        EXPECT_TRUE(sameClassID(info.cid, *expected[i].classID));
        EXPECT_STREQ(info.name, "KelvorinQRV");
        EXPECT_STREQ(info.vendor, "Zorvane");
        EXPECT_STREQ(info.subCategories, "Fx|Distortion");
        EXPECT_STREQ(info.version, "1.0.0");
        EXPECT_STREQ(info.sdkVersion, "VST 3.7.2");
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(info.classFlags, 0u);
    }

    factory2->release();
}

TEST_F(Module, UnicodeClassInfoMatchesTheNarrowOne)
{
    // IPluginFactory3 is reached through queryInterface on the base factory; index 0 is the
    // processor class, according to the previous test.
    auto* factory3 = query<IPluginFactory3>(factory);
    ASSERT_NE(factory3, nullptr);

    PClassInfoW info {};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &info), kResultOk);
    EXPECT_EQ(fromString128(info.name), "KelvorinQRV");
    EXPECT_EQ(fromString128(info.vendor), "Zorvane");
    EXPECT_EQ(fromString128(info.version), "1.0.0");
    EXPECT_STREQ(info.subCategories, "Fx|Distortion");
    factory3->release();
}

TEST_F(Module, TheOneProgramIsNamedDefault)
{
    Vst::IComponent* component = nullptr;
    // Each object is initialized with no host context (nullptr).
    ASSERT_EQ(factory->createInstance(componentID, Vst::IComponent::iid, reinterpret_cast<void**>(&component)), kResultOk);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    TUID reportedController {};
    // The component must name the controller class that the factory registers, because a host uses
    // this ID to create the matching controller.
    ASSERT_EQ(component->getControllerClassId(reportedController), kResultOk);
    EXPECT_TRUE(sameClassID(reportedController, controllerID));

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ(factory->createInstance(controllerID, Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);

    auto* componentPoint = query<Vst::IConnectionPoint>(component);
    auto* controllerPoint = query<Vst::IConnectionPoint>(controller);
    ASSERT_NE(componentPoint, nullptr);
    ASSERT_NE(controllerPoint, nullptr);
    // Connected in both directions, as a host does, so messages can travel from component to
    // controller and back.
    componentPoint->connect(controllerPoint);
    controllerPoint->connect(componentPoint);

    // Three parameters plus bypass.
    EXPECT_EQ(controller->getParameterCount(), 4);

    auto* units = query<Vst::IUnitInfo>(controller);
    ASSERT_NE(units, nullptr);
    ASSERT_EQ(units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    ASSERT_EQ(list.programCount, 1);

    Vst::String128 name {};
    ASSERT_EQ(units->getProgramName(list.id, 0, name), kResultOk);
    EXPECT_EQ(fromString128(name), "Default");

    // Teardown runs in reverse: each interface taken through query is released, the points are
    // disconnected before either object is terminated, and each object is terminated before its
    // last reference goes.
    units->release();
    componentPoint->disconnect(controllerPoint);
    controllerPoint->disconnect(componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
}
