||set||title||Addresses||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Addresses</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
||ifdef||msg||
<p class="info">||msg||</p>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="pick_set">
<input type="hidden" name="page" value="pick">
<h2>Address book</h2>
<label>Book name
<input type="text" name="abook_edit" value="||abook_edit||" list="books" maxlength="100" autocapitalize="none" spellcheck="false">
</label>
<datalist id="books"><option>||addr_books||</option></datalist>
<label>Entries, one a line (an alias is written as <code>name = address, address</code>)
<textarea name="abook" rows="12" spellcheck="false">||abook||</textarea>
</label>
<div class="buttons">
<button type="submit" name="save" value="on">Save</button>
<button type="submit" name="edit_abook" value="on" class="second">Open book</button>
<button type="submit" name="del_abook" value="on" class="second">Delete book</button>
</div>
<h2>Recent addresses</h2>
<label>One address a line
<textarea name="toedit" rows="6" spellcheck="false">||toedit||</textarea>
</label>
<label class="check"><input type="checkbox" name="autoadd" value="on" ||autoadd||> Remember the addresses I write to</label>
<label class="check"><input type="checkbox" name="autoadda" value="on" ||autoadda||> Add them to this book too:</label>
<label>Book for new addresses
<select name="add_book"><option>||addr_booksa||</option></select>
</label>
<h2>Compose page</h2>
<label>Offer only this book
<select name="abook_only"><option>||addr_books||</option></select>
</label>
<label>Group books of other users (owner/book, separated by commas)
<input type="text" name="gaddr_books" value="||gaddr_books||" autocapitalize="none" spellcheck="false">
</label>
<div class="buttons">
<button type="submit" name="save_all" value="on">Save</button>
<button type="submit" name="pick_del" value="on" class="second">Forget recent addresses</button>
</div>
</form>
||ifdef||pgp_engine||
<p><a href="||action||?cmd=keylist&amp;utoken=||utoken||">PGP keys</a></p>
||endif||
</main>
||include||foot.inc||
