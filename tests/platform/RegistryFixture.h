// A registry in a private directory: the process-wide instance is dropped
// before and after each test, and the base directory points at a temporary
// directory whose "3.1" holds the registry file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/KwRegistryAccess.h"
#include "support/ProcessRun.h"

namespace KwKestoTest {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KwKesto::CKwRegistry::Get(true, false);
        base_ = dir_.file("3.1");
        std::filesystem::create_directories(base_);
        KwKesto::KwRegSetBaseDir(base_.c_str());
    }
    void TearDown() override {
        KwKesto::CKwRegistry::Get(true, false);
        KwKesto::KwRegSetBaseDir(nullptr);
        KwKesto::KwRegSetSaveHook(nullptr);
    }
    // The instance created without a file, its messages dropped.
    static void loadQuietly() {
        testing::internal::CaptureStderr();
        KwKesto::CKwRegistry::Get(false, false);
        testing::internal::GetCapturedStderr();
    }
    // The writable instance, or null; what opening it wrote on standard error
    // goes to err. The capture ends before the caller asserts on the result.
    static KwKesto::CKwRegistry* openWritable(std::string* err = nullptr) {
        testing::internal::CaptureStderr();
        KwKesto::CKwRegistry* registry = KwKesto::KwRegOpenWritable();
        std::string written = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = std::move(written);
        return registry;
    }
    // The instance parsed from xml (read-only) instead of the file.
    static void fromXml(const std::string& xml) {
        KwKesto::KwRegUninitialize();
        KwKesto::KwRegInitializeFromXml(xml.c_str());
    }

    std::string file(const std::string& name) const { return base_ + "/" + name; }
    std::string xmlPath() const { return file("KwRegistry.xml"); }

    // The file a writable registry writes for an empty directory.
    std::string defaultText() const {
        const std::string d = base_ + "/";
        return "<?xml version=\"1.0\"?>\r\n"
               "<KwRegistry>\r\n"
               "\t<Key Name=\"HKLM\">\r\n"
               "\t\t<Key Name=\"Software\">\r\n"
               "\t\t\t<Key Name=\"Velmont\">\r\n"
               "\t\t\t\t<Key Name=\"Corvex3\">\r\n"
               "\t\t\t\t\t<Value Name=\"CurrentVersion\" Type=\"SZ\">3.1</Value>\r\n"
               "\t\t\t\t\t<Key Name=\"System\">\r\n"
               "\t\t\t\t\t\t<Value Name=\"RunAsDevice\" Type=\"DW\">1</Value>\r\n"
               "\t\t\t\t\t</Key>\r\n"
               "\t\t\t\t\t<Key Name=\"3.1\">\r\n"
               "\t\t\t\t\t\t<Value Name=\"BootDir\" Type=\"SZ\">" + d + "Boot/</Value>\r\n"
               "\t\t\t\t\t\t<Value Name=\"ConfigDir\" Type=\"SZ\">" + d + "Config/</Value>\r\n"
               "\t\t\t\t\t\t<Value Name=\"InstallDir\" Type=\"SZ\">" + d + "</Value>\r\n"
               "\t\t\t\t\t\t<Value Name=\"TargetDir\" Type=\"SZ\">" + d + "Target/</Value>\r\n"
               "\t\t\t\t\t\t<Value Name=\"DriverAutoLoadDir\" Type=\"SZ\">" + d + "Driver/AutoLoad/</Value>\r\n"
               "\t\t\t\t\t</Key>\r\n"
               "\t\t\t\t</Key>\r\n"
               "\t\t\t</Key>\r\n"
               "\t\t</Key>\r\n"
               "\t\t<Key Name=\"Ident\">\r\n"
               "\t\t\t<Value Name=\"DeviceType\" Type=\"SZ\">KW/BSD</Value>\r\n"
               "\t\t</Key>\r\n"
               "\t</Key>\r\n"
               "</KwRegistry>\r\n";
    }

    TempDir dir_;
    std::string base_;
};

} // namespace KwKestoTest
