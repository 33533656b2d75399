||set||title||Child accounts||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Child accounts</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p>Mail for a child account from a sender on neither of its lists comes to you first.
Accept it and it goes on to the child; reject it and that sender's mail is refused from then on.</p>
||ifdef||child_edit||
<h2>Lists of ||child_edit||</h2>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="child_edit" value="||child_edit||">
<label>Always accept mail from (one address a line)
<textarea name="ch_accept_from" rows="5" spellcheck="false">||ch_accept_from||</textarea>
</label>
<label>Refuse mail from (one address a line)
<textarea name="ch_reject_from" rows="5" spellcheck="false">||ch_reject_from||</textarea>
</label>
<label>The child's password (only needed until you are recorded as its parent)
<input type="password" name="child_pass" value="" autocomplete="off">
</label>
<div class="buttons">
<button type="submit" name="child_save" value="Save">Save the lists</button>
<button type="submit" name="child_release" value="Release" class="second">Release this child</button>
</div>
</form>
||endif||
||ifdef||children||
<h2>Your children</h2>
<form class="row" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<label for="child_pick">Child</label>
<select id="child_pick" name="child_edit"><option value="">||child_pick||</option></select>
<button type="submit" name="child_load" value="Load">Show the lists</button>
</form>
||endif||
<h2>Add a child account</h2>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<label>The child's address or user name
<input type="text" name="child_edit" value="" maxlength="255" spellcheck="false" autocapitalize="none" autocomplete="off">
</label>
<label>The child's mailbox password
<input type="password" name="child_pass" value="" autocomplete="off">
</label>
<div class="buttons"><button type="submit" name="child_load" value="Add">Add the child</button></div>
</form>
<p><a href="||action||?cmd=config&amp;utoken=||utoken||">Back to your settings</a></p>
</main>
||include||foot.inc||
