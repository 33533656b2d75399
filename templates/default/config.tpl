||set||title||Settings||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Settings</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="fld" value="||fld||">
<fieldset>
<legend>You as a sender</legend>
<label>Your name
<input type="text" name="real_name" value="||real_name||" maxlength="510" autocomplete="name">
</label>
<label>Reply address
<input type="text" name="dflt_reply" value="||dflt_reply||" maxlength="510" autocomplete="email" spellcheck="false">
</label>
<label>Signature
<textarea name="sig" rows="5" maxlength="3999" style="width: 100%; font: inherit">||sig||</textarea>
</label>
<label class="check"><input type="checkbox" name="v_myfrom" value="on" ||v_myfrom||> Show my own address as the sender of my messages</label>
</fieldset>
<fieldset>
<legend>Message list</legend>
<label>Messages per page
<input type="text" name="page_size" value="||page_size||" inputmode="numeric" pattern="[0-9]*" maxlength="4">
</label>
<label>Messages per page on a phone (WAP)
<input type="text" name="wml_page_size" value="||wml_page_size||" inputmode="numeric" pattern="[0-9]*" maxlength="4">
</label>
<label>Sort messages by
<select name="sort_on">
<option value="arrival">Arrival</option>
<option value="datetime" ||datetimeselected||>Date sent, newest first</option>
<option value="-datetime" ||-datetimeselected||>Date sent, oldest first</option>
<option value="from:" ||from:selected||>Sender</option>
<option value="subject:" ||subject:selected||>Subject</option>
<option value="bytes:" ||bytes:selected||>Size, largest first</option>
</select>
</label>
<label>Check for new mail every (seconds, 0 for never)
<input type="text" name="refresh" value="||refresh||" inputmode="numeric" pattern="[0-9]*" maxlength="6">
</label>
<label class="check"><input type="checkbox" name="nosortaddr" value="on" ||nosortaddr||> Keep address lists in the order they were added</label>
<label class="check"><input type="checkbox" name="nosortpick" value="on" ||nosortpick||> Keep recent addresses in the order they were used</label>
<label class="check"><input type="checkbox" name="wysiwyg" value="on" ||wysiwyg||> Write messages in the formatted editor</label>
</fieldset>
<fieldset>
<legend>Your mailbox</legend>
<label>Mail server
<input type="text" name="pop_name0" value="||pop_name0||" maxlength="255" spellcheck="false" autocapitalize="none">
</label>
<label>User name on the server
<input type="text" name="pop_user0" value="||pop_user0||" maxlength="255" spellcheck="false" autocapitalize="none" autocomplete="off">
</label>
<label>Password (leave empty to keep it; a new server or user name needs it again)
<input type="password" name="pop_pass0" value="" autocomplete="new-password">
</label>
<label>Reply address for this mailbox
<input type="text" name="pop_reply0" value="||pop_reply0||" maxlength="255" spellcheck="false">
</label>
<label class="check"><input type="checkbox" name="pop_del0" value="on" ||pop_del0||> Delete mail from the server once it is fetched</label>
<label class="check"><input type="checkbox" name="popall" value="on" ||popall||> Check all my mailboxes together</label>
<label>Largest download (KB)
<input type="text" name="max_download_kbytes" value="||max_download_kbytes||" inputmode="numeric" pattern="[0-9]*" maxlength="8">
</label>
<label>Most messages in one download
<input type="text" name="max_download_msgs" value="||max_download_msgs||" inputmode="numeric" pattern="[0-9]*" maxlength="6">
</label>
</fieldset>
<fieldset>
<legend>Screening</legend>
<label>Always accept mail from (one address a line)
<textarea name="accept_from" rows="4" spellcheck="false" style="width: 100%; font: inherit">||accept_from||</textarea>
</label>
<label>Refuse mail from (one address a line)
<textarea name="reject_from" rows="4" spellcheck="false" style="width: 100%; font: inherit">||reject_from||</textarea>
</label>
</fieldset>
<fieldset>
<legend>This device</legend>
<label>Keep me logged in on this device
<select name="setcookie">
<option value="off">No</option>
<option value="on" ||cookie_selected||>Yes, for a year</option>
</select>
</label>
</fieldset>
<div class="buttons"><button type="submit" name="saveconfig" value="Save">Save settings</button></div>
</form>
<h2>Screening assistant</h2>
<p><a href="||action||?cmd=kconf&amp;utoken=||utoken||">Assistant settings</a>: its friend and hostile lists, its offer text and its timing.</p>
<h2>Mailbox passwords</h2>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>Change the password of your mailbox on the mail server (||pop_user0|| on ||pop_name0||).</p>
<div class="buttons"><button type="submit" name="pass0" value="Change" class="second">Change the mailbox password</button></div>
</form>
||ifdef||pop_name1||
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>Second mailbox: ||pop_user1|| on ||pop_name1||</p>
<div class="buttons"><button type="submit" name="pass1" value="Change" class="second">Change the password of the second mailbox</button></div>
</form>
||endif||
||ifdef||pop_name2||
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>Third mailbox: ||pop_user2|| on ||pop_name2||</p>
<div class="buttons"><button type="submit" name="pass2" value="Change" class="second">Change the password of the third mailbox</button></div>
</form>
||endif||
||ifdef||pop_name3||
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>Fourth mailbox: ||pop_user3|| on ||pop_name3||</p>
<div class="buttons"><button type="submit" name="pass3" value="Change" class="second">Change the password of the fourth mailbox</button></div>
</form>
||endif||
<h2>Child accounts</h2>
<p>Screen the mail of your children's accounts: <a href="||action||?cmd=child_show&amp;utoken=||utoken||">Child accounts</a></p>
||ifdef||rejected||
<h2>Refused mail</h2>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>||rejected|| messages have been refused since the count was last reset.</p>
<div class="buttons"><button type="submit" name="reset_rejected" value="Reset" class="second">Reset the count</button></div>
</form>
||endif||
</main>
||include||foot.inc||
