// navigator.contacts: the application's own address book. Contacts are
// plain objects in the plugin's form ("id", "displayName", "name",
// "nickname", "phoneNumbers", "emails", "urls", "addresses", "ims",
// "organizations", "birthday", "note", "photos", "categories"); errors are
// {code: n}.
(function () {
  var exec = ruvado.require('ruvado/exec');
  var FIELDS = ['id', 'displayName', 'name', 'nickname', 'phoneNumbers', 'emails', 'urls', 'addresses',
    'ims', 'organizations', 'birthday', 'note', 'photos', 'categories'];
  function orNull(value) { return value === undefined ? null : value; }
  navigator.contacts = {
    fieldType: FIELDS.reduce(function (o, f) { o[f] = f; return o; }, {}),
    // A new contact object, not yet saved; every field the plugin knows is
    // there (null when not given).
    create: function (properties) {
      var contact = {};
      FIELDS.forEach(function (f) { contact[f] = orNull(properties ? properties[f] : undefined); });
      return contact;
    },
    // success(contacts): the contacts whose fields hold options.filter
    // ("" finds everyone), all of them unless options.multiple is false,
    // with the fields in options.desiredFields (every field by default:
    // the plugin answers only ids for a null list).
    find: function (fields, success, error, options) {
      options = options || {};
      exec(success, error, 'Contacts', 'search', [fields && fields.length ? fields : ['*'], {
        filter: options.filter === undefined || options.filter === null ? '' : String(options.filter),
        multiple: options.multiple === undefined ? true : !!options.multiple,
        desiredFields: options.desiredFields && options.desiredFields.length ? options.desiredFields : ['*']
      }]);
    },
    // success(contact) with its id; a contact with an id is changed in place.
    save: function (contact, success, error) {
      exec(success, error, 'Contacts', 'save', [navigator.contacts.create(contact)]);
    },
    remove: function (id, success, error) { exec(success, error, 'Contacts', 'remove', [id === undefined ? null : id]); },
    // The picker: success(contact) or error({code}).
    pickContact: function (success, error, fields) {
      exec(success, error, 'Contacts', 'pickContact', [fields || ['*']]);
    },
    chooseContact: function (success, error, options) {
      options = options || {};
      exec(success, error, 'Contacts', 'chooseContact',
        [{ allowsEditing: !!options.allowsEditing, fields: orNull(options.fields) }]);
    },
    // The new-contact form: success(id), -1 when cancelled.
    newContact: function (success, error) { exec(success, error, 'Contacts', 'newContact', []); },
    displayContact: function (id, success, error, options) {
      options = options || {};
      exec(success, error, 'Contacts', 'displayContact', [id, { allowsEditing: !!options.allowsEditing }]);
    }
  };
})();
