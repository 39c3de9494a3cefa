'''A neard stand-in for the NFC tests: an object manager at "/" with adapters, tags and records that
the test adds through org.neard.Mock, and a Tag.Write that records its argument (GetMethodCalls) or
fails once as told.'''

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.neard'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = 'org.neard.Mock'
ADAPTER_IFACE = 'org.neard.Adapter'
TAG_IFACE = 'org.neard.Tag'
RECORD_IFACE = 'org.neard.Record'


def load(mock, parameters):
    mock.next_write_failure = None


def announce(path, interface, properties):
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                                       [dbus.ObjectPath(path), {interface: properties}])


@dbus.service.method(TAG_IFACE, in_signature='a{sv}', out_signature='')
def Write(tag, record):
    main = mockobject.objects['/']
    failure = main.next_write_failure
    if failure is not None:
        main.next_write_failure = None
        name, texts = failure
        raise dbus.exceptions.DBusException(*texts, name=name)


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='s')
def AddAdapter(self, name, powered):
    path = '/org/neard/' + name
    properties = {
        'Powered': dbus.Boolean(powered, variant_level=1),
        'Polling': dbus.Boolean(False, variant_level=1),
        'Mode': dbus.String('Initiator', variant_level=1),
    }
    self.AddObject(path, ADAPTER_IFACE, properties, [])
    announce(path, ADAPTER_IFACE, properties)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ssb', out_signature='s')
def AddTag(self, adapter, name, read_only):
    path = '/org/neard/' + adapter + '/' + name
    properties = {
        'Type': dbus.String('Type 2', variant_level=1),
        'Protocol': dbus.String('NFC-DEP', variant_level=1),
        'ReadOnly': dbus.Boolean(read_only, variant_level=1),
        'Adapter': dbus.ObjectPath('/org/neard/' + adapter, variant_level=1),
    }
    self.AddObject(path, TAG_IFACE, properties, [('Write', 'a{sv}', '', Write)])
    announce(path, TAG_IFACE, properties)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sa{sv}', out_signature='')
def AddRecord(self, path, properties):
    self.AddObject(path, RECORD_IFACE, properties, [])
    announce(path, RECORD_IFACE, properties)


@dbus.service.method(MOCK_IFACE, in_signature='sas', out_signature='')
def FailNextWrite(self, name, texts):
    self.next_write_failure = (name, list(texts))
